// @vitest-environment happy-dom
import { forgetSharedStore, openStoreOnce } from '@data/store';
import { getCloudLastEmail, setCloudLastEmail } from '@repositories/change-journal';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { t } from '@ui/i18n';
import { LOADING_SCREEN_LABEL } from '@ui/loaders';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppProviders } from './AppProviders';
import type { RootController } from './controller';
import { reloadBookData, reloadBooks } from './loaders/book';
import type { ScreenProps } from './screens';
import { useAppState } from './state';
import { firstBookOnDisk, holdNextCall, testControllerDeps } from './testing';

vi.mock('./loaders/book', async (importOriginal) => {
  const real = await importOriginal<typeof import('./loaders/book')>();
  return { ...real, reloadBooks: vi.fn(real.reloadBooks), reloadBookData: vi.fn(real.reloadBookData) };
});

// The App makes its controller itself; a test that draws no screen takes it from here.
let made: RootController | null = null;
vi.mock('./controller', async (importOriginal) => {
  const real = await importOriginal<typeof import('./controller')>();
  return {
    ...real,
    createRootController: (d: Parameters<typeof real.createRootController>[0]) => {
      made = real.createRootController(d);
      return made;
    },
  };
});

vi.mock('@repositories/change-journal', async (importOriginal) => {
  const real = await importOriginal<typeof import('@repositories/change-journal')>();
  return { ...real, getCloudLastEmail: vi.fn(real.getCloudLastEmail) };
});

afterEach(() => {
  cleanup();
  forgetSharedStore();
});

let renders = 0;
let ctl: RootController | null = null;
function Counting({ controller }: ScreenProps) {
  ctl = controller;
  renders += 1;
  const count = useAppState(controller.state, (s) => s.transactionsTotal);
  return <p data-testid="counting">{count}</p>;
}

const renderSummary = (deps = testControllerDeps('summary')) =>
  render(
    <AppProviders
      appProps={{ deps, screens: { summary: { any: { component: Counting } } }, overlays: {} }}
    />,
  );

describe('the open screen', () => {
  it('is not drawn again when a drawer opens or closes over it, only when its own slices change', async () => {
    await firstBookOnDisk();
    renderSummary();
    await screen.findByTestId('counting', {}, { timeout: 10000 });
    const controller = ctl as unknown as RootController;
    const before = renders;

    await act(async () => controller.openOverlay({ kind: 'new-tx' }));
    await screen.findByTestId('overlay');
    await act(async () => controller.closeOverlay());
    expect(screen.queryByTestId('overlay')).toBeNull();
    expect(renders).toBe(before);

    await act(async () => controller.state.set({ transactionsTotal: 41 }));
    await waitFor(() => expect(screen.getByTestId('counting').textContent).toBe('41'));
    expect(renders).toBe(before + 1);
  });
});

describe('the start-up', () => {
  it('draws the shell under the loading screen while it reads, and only takes the loader away when ready', async () => {
    await firstBookOnDisk();
    // A short read the ready mode waits for is held: the start-up stays in the loading mode with
    // the book's rows read.
    const release = holdNextCall(getCloudLastEmail);
    renderSummary();
    const drawn = await screen.findByTestId('counting', {}, { timeout: 10000 });
    const controller = ctl as unknown as RootController;
    await waitFor(() =>
      expect(controller.state.get()).toMatchObject({ firstScreenLoaded: true, rowsLoaded: true }),
    );
    // The figures wait for the ready shell's first frame.
    expect(controller.state.get()).toMatchObject({ mode: 'loading', summaryStats: null });
    // In the window's language, which the start has learnt by now.
    expect(screen.getByRole('status').textContent).toContain(t(LOADING_SCREEN_LABEL));
    expect(drawn.closest('.app-shell')?.hasAttribute('inert')).toBe(true);
    expect(screen.queryByTestId('sidebar-book')).toBeNull();
    fireEvent.keyDown(document, { key: 'n' });
    expect(controller.state.get().overlay).toBeNull();

    await act(async () => release());
    await screen.findByTestId('sidebar-book');
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByTestId('counting')).toBe(drawn);
    expect(drawn.closest('.app-shell')?.hasAttribute('inert')).toBe(false);
  });

  it('waits with the screen under the loader until its code is in, so the ready mode shows no loader of its own', async () => {
    await firstBookOnDisk();
    // The cloud marks are the start-up's last read before it waits for the code: their value in
    // the state says it has gone that far.
    const handle = await openStoreOnce();
    await setCloudLastEmail(handle.db, 'last@example.org', 1);
    let release = () => {};
    const code = new Promise<void>((r) => {
      release = r;
    });
    renderSummary(testControllerDeps('summary', { firstScreenCode: () => code }));
    await waitFor(() => expect(document.querySelector('.app-shell')).not.toBeNull(), { timeout: 10000 });
    await waitFor(() => expect(made?.state.get().cloudLastEmail).toBe('last@example.org'));
    await act(async () => {});
    expect(made?.state.get().mode).toBe('loading');
    expect(screen.queryByTestId('counting')).toBeNull();
    await act(async () => release());
    await screen.findByTestId('sidebar-book');
    expect(screen.getByTestId('counting')).not.toBeNull();
  });

  it('opens the ready shell while the figures are still read, its main area busy until they are in', async () => {
    await firstBookOnDisk();
    const releaseBook = holdNextCall(reloadBookData);
    const releaseBooks = holdNextCall(reloadBooks);
    renderSummary();
    await screen.findByTestId('sidebar-book', {}, { timeout: 10000 });
    const controller = ctl as unknown as RootController;
    expect(controller.state.get().mode).toBe('ready');
    expect(screen.queryByRole('status')).toBeNull();
    const main = document.querySelector('main');
    expect(main?.getAttribute('aria-busy')).toBe('true');
    await act(async () => releaseBook());
    await waitFor(() => expect(controller.state.get().figures.book).toBe('ready'));
    // The book list's figures are still on their way.
    expect(main?.getAttribute('aria-busy')).toBe('true');
    await act(async () => releaseBooks());
    await waitFor(() => expect(main?.hasAttribute('aria-busy')).toBe(false));
  });
});
