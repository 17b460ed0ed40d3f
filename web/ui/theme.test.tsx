// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type ResolvedTheme, type ThemeAdapter, ThemeProvider, ThemeSwitch, useTheme } from './theme';

function fakeAdapter(stored: unknown, system: ResolvedTheme = 'light') {
  let listener: ((s: ResolvedTheme) => void) | null = null;
  const adapter: ThemeAdapter = {
    load: vi.fn(() =>
      stored instanceof Error ? Promise.reject(stored) : Promise.resolve(stored as string | null),
    ),
    save: vi.fn(() => Promise.resolve()),
    watchSystem: vi.fn((cb) => {
      listener = cb;
      return () => {
        listener = null;
      };
    }),
    getSystem: () => system,
  };
  return { adapter, emit: (s: ResolvedTheme) => act(() => listener?.(s)) };
}

const grabbed: { setPref?: (p: 'dark') => Promise<void> } = {};
function Grab() {
  grabbed.setPref = useTheme().setPref;
  return null;
}

function Probe() {
  const { pref, resolved } = useTheme();
  return <output>{`${pref}/${resolved}`}</output>;
}

const attr = () => document.documentElement.getAttribute('data-theme');

async function mount(stored: unknown, system: ResolvedTheme = 'light') {
  const f = fakeAdapter(stored, system);
  render(
    <ThemeProvider adapter={f.adapter}>
      <Probe />
      <ThemeSwitch />
    </ThemeProvider>,
  );
  await act(async () => {});
  return f;
}

afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('data-theme');
});

describe('ThemeProvider', () => {
  it.each([
    ['dark', 'light', 'dark/dark'],
    ['light', 'dark', 'light/light'],
    [null, 'dark', 'system/dark'],
    ['purple', 'light', 'system/light'],
    [new Error('disk'), 'dark', 'system/dark'],
  ] as const)('stored %s on a %s system gives %s', async (stored, system, shown) => {
    await mount(stored, system);
    expect(screen.getByRole('status').textContent).toBe(shown);
    expect(attr()).toBe(shown.split('/')[1]);
  });

  it('follows the system only while the preference is system', async () => {
    const sys = await mount(null);
    sys.emit('dark');
    expect(attr()).toBe('dark');
    expect(sys.adapter.save).not.toHaveBeenCalled();
    cleanup();
    const fixed = await mount('light');
    fixed.emit('dark');
    expect(attr()).toBe('light');
  });

  it('a click on the switch in dark under "system" stores light', async () => {
    const f = await mount(null, 'dark');
    const sw = screen.getByRole('switch', { name: 'Светлая или тёмная тема' });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    await act(async () => fireEvent.click(sw));
    expect(f.adapter.save).toHaveBeenCalledWith('light');
    expect(attr()).toBe('light');
    expect(sw.getAttribute('aria-checked')).toBe('false');
  });

  it('keeps the chosen theme when saving fails and reports the failure to the caller', async () => {
    const f = fakeAdapter(null);
    f.adapter.save = () => Promise.reject(new Error('no disk'));
    render(
      <ThemeProvider adapter={f.adapter}>
        <Grab />
      </ThemeProvider>,
    );
    await act(async () => {});
    let failure: unknown;
    await act(async () => {
      await grabbed.setPref!('dark').catch((e) => {
        failure = e;
      });
    });
    expect((failure as Error).message).toBe('no disk');
    expect(attr()).toBe('dark');
  });

  it('drops a stored preference that arrives after the provider is gone', async () => {
    let resolve!: (v: string) => void;
    const f = fakeAdapter(null);
    f.adapter.load = () => new Promise((r) => (resolve = r));
    const { unmount } = render(<ThemeProvider adapter={f.adapter} />);
    await act(async () => {});
    expect(attr()).toBe('light');
    unmount();
    document.documentElement.setAttribute('data-theme', 'light');
    await act(async () => resolve('dark'));
    expect(attr()).toBe('light');
  });
});

describe('outside a provider', () => {
  it('useTheme fails with its message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useTheme() called outside <ThemeProvider>');
  });

  it('the switch shows the root attribute and a click does nothing', () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    render(<ThemeSwitch label="x" />);
    const sw = screen.getByRole('switch', { name: 'x' });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(sw);
    expect(attr()).toBe('dark');
  });
});
