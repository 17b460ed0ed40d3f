// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ContextMenu } from './context-menu-host';

afterEach(cleanup);

describe('the right-click menu', () => {
  it('opens at the first right click, before its code was loaded, and again after closing', async () => {
    render(
      <div>
        <input data-testid="field" defaultValue="сумма" />
        <p data-testid="text">просто текст</p>
        <ContextMenu />
      </div>,
    );
    let first = true;
    await act(async () => {
      first = fireEvent.contextMenu(screen.getByTestId('field'), { clientX: 10, clientY: 20 });
    });
    // The web view's own menu is kept away even while the menu's code is on its way.
    expect(first).toBe(false);
    const items = await screen.findAllByRole('menuitem', {}, { timeout: 5000 });
    expect(items.map((b) => b.textContent)).toEqual(['Копировать', 'Вырезать', 'Вставить']);
    // The menu can be in the page a moment before its listeners are: let its effects run.
    await act(async () => {});

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();

    // Over plain text only copying is offered.
    fireEvent.contextMenu(screen.getByTestId('text'), { clientX: 5, clientY: 5 });
    expect((await screen.findAllByRole('menuitem')).map((b) => b.textContent)).toEqual(['Копировать']);
    await act(async () => {});
    fireEvent.click(window);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
