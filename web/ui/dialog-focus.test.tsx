// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Checkbox } from './controls';
import { openDialogCount } from './dialog-focus';
import { DrawerShell } from './drawer';
import { Modal } from './Modal';

afterEach(cleanup);

const tab = (shiftKey = false) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });
const focused = () => document.activeElement as HTMLElement | null;

type Layer = 'none' | 'modal' | 'drawer' | 'confirm';

/** A page with an opener behind the layers; `show` swaps one layer for another in one update. */
function Page({ initial = 'none' as Layer }) {
  const [layer, setLayer] = useState<Layer>(initial);
  return (
    <div>
      <button type="button" onClick={() => setLayer('modal')}>
        opener
      </button>
      <button type="button">behind</button>
      {layer === 'modal' ? (
        <Modal title="Palette" onClose={() => setLayer('none')}>
          <input aria-label="query" defaultValue="typed" />
          <button type="button" onClick={() => setLayer('drawer')}>
            run
          </button>
        </Modal>
      ) : null}
      {layer === 'drawer' ? (
        <DrawerShell
          title="Drawer"
          onCancel={() => setLayer('none')}
          footer={<button type="button">save</button>}
        >
          <input aria-label="amount" defaultValue="12,50" />
          <input aria-label="note" />
        </DrawerShell>
      ) : null}
      {layer === 'confirm' ? (
        <Modal
          title="Reset"
          tone="destructive"
          onClose={() => setLayer('none')}
          footer={<button type="button">go</button>}
        >
          <Checkbox label="I understand" />
        </Modal>
      ) : null}
    </div>
  );
}

describe('useDialogFocus', () => {
  it('moves in to the first field with its text selected, and back to the opener on close', () => {
    render(<Page />);
    const opener = screen.getByText('opener');
    opener.focus();
    fireEvent.click(opener);
    const query = screen.getByLabelText('query') as HTMLInputElement;
    expect(focused()).toBe(query);
    expect([query.selectionStart, query.selectionEnd]).toEqual([0, 5]);
    fireEvent.keyDown(query, { key: 'Escape' });
    expect(openDialogCount()).toBe(0);
    expect(focused()).toBe(opener);
  });

  it('Tab and Shift+Tab cycle inside; focus sent behind the layer comes back', () => {
    render(<Page initial="drawer" />);
    const amount = screen.getByLabelText('amount');
    expect(focused()).toBe(amount);
    const inside = ['Отмена', 'amount', 'note', 'save'];
    const name = () => focused()?.getAttribute('aria-label') ?? focused()?.textContent;
    const walk: (string | null | undefined)[] = [];
    for (let i = 0; i < 5; i++) {
      tab();
      walk.push(name());
    }
    expect(walk).toEqual(['note', 'save', 'Отмена', 'amount', 'note']);
    tab(true);
    tab(true);
    expect(name()).toBe('Отмена');
    tab(true);
    expect(name()).toBe('save');
    for (const n of walk) expect(inside).toContain(n);

    screen.getByText('behind').focus();
    expect(name()).toBe('save');
  });

  it('a layer opened as another closes (a palette command) returns to the first opener', () => {
    render(<Page />);
    const opener = screen.getByText('opener');
    opener.focus();
    fireEvent.click(opener);
    fireEvent.click(screen.getByText('run'));
    expect(focused()).toBe(screen.getByLabelText('amount'));
    expect(openDialogCount()).toBe(1);
    act(() => fireEvent.click(screen.getByLabelText('Отмена')));
    expect(focused()).toBe(opener);
  });

  it('a layer opened with nothing focused returns to where a closing palette gave the focus back', () => {
    render(<Page initial="drawer" />);
    expect(focused()).toBe(screen.getByLabelText('amount'));
    // The palette's own give-back comes a turn after its command opened the drawer.
    act(() => screen.getByText('behind').focus());
    expect(focused()).toBe(screen.getByLabelText('amount'));
    act(() => fireEvent.click(screen.getByLabelText('Отмена')));
    expect(focused()).toBe(screen.getByText('behind'));
  });

  it('a dialog without fields starts on the first control of its body, not the close button', () => {
    render(<Page initial="confirm" />);
    expect(focused()?.closest('.smodal-body')).not.toBeNull();
    expect(focused()?.getAttribute('aria-label')).not.toBe('Закрыть');
  });
});
