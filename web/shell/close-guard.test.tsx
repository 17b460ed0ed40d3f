// @vitest-environment happy-dom
// Closing the window over a half-filled drawer asks first, Ctrl+Q and Ctrl+W ask the same way,
// and "close" always closes; the import's own question goes before a drawer's.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { DrawerShell } from '@ui/drawer-shell';
import { unsavedInput } from '@ui/unsaved-input';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type CloseGuardWindow, createCloseGuard } from './close-guard';
import { CloseGuardDialog } from './views/CloseGuardDialog';

afterEach(cleanup);

function fakeWindow() {
  const guards: boolean[] = [];
  let requested: (() => void) | null = null;
  const win: CloseGuardWindow & { guards: boolean[]; hostClose(): void } = {
    guards,
    setCloseGuard: vi.fn(async (g: boolean) => {
      guards.push(g);
    }),
    onCloseRequested: vi.fn(async (h: () => void) => {
      requested = h;
      return () => {};
    }),
    close: vi.fn(async () => null),
    hostClose: () => requested?.(),
  };
  return win;
}

describe('the close guard', () => {
  it('closes at once with nothing held; asks the first holder otherwise, the import first', async () => {
    const win = fakeWindow();
    const guard = createCloseGuard(win);
    guard.requestClose();
    expect(win.close).toHaveBeenCalledTimes(1);

    const asked: string[] = [];
    const importWindow = guard.windowFor('import');
    await importWindow.onCloseRequested(() => asked.push('import'));
    await importWindow.setCloseGuard(true);
    guard.hold('drawer', true, () => asked.push('drawer'));
    guard.requestClose();
    win.hostClose();
    expect(asked).toEqual(['import', 'import']);
    await importWindow.setCloseGuard(false);
    win.hostClose();
    expect(asked).toEqual(['import', 'import', 'drawer']);
    guard.hold('drawer', false);
    expect(win.guards).toEqual([true, false]);
    expect(win.close).toHaveBeenCalledTimes(1);
  });

  it('a drawer typed into holds the close until it goes; the dialog closes whatever was typed', async () => {
    const win = fakeWindow();
    const guard = createCloseGuard(win);
    const drawer = render(
      <DrawerShell title="Новая операция" onCancel={() => {}}>
        <input aria-label="Сумма" />
      </DrawerShell>,
    );
    render(<CloseGuardDialog guard={guard} />);
    guard.requestClose();
    expect(win.close).toHaveBeenCalledTimes(1);

    fireEvent.input(screen.getByLabelText('Сумма'), { target: { value: '17' } });
    expect(unsavedInput.count()).toBe(1);
    expect(win.guards).toEqual([true]);
    act(() => guard.requestClose());
    expect(win.close).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId('close-guard-stay'));
    expect(screen.queryByTestId('close-guard-close')).toBeNull();
    // Staying arms the host again: else it takes the next close as a second one and lets it go.
    expect(win.guards).toEqual([true, true]);
    act(() => win.hostClose());
    await act(async () => fireEvent.click(screen.getByTestId('close-guard-close')));
    expect(win.close).toHaveBeenCalledTimes(2);

    drawer.unmount();
    expect(unsavedInput.count()).toBe(0);
    expect(win.guards).toEqual([true, true, false]);
  });
});
