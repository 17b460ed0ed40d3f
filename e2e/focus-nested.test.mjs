// Layers over layers on the real executable: a picker opened inside a drawer takes the keys while
// open, Escape closes only it and gives the focus back to its trigger inside the drawer; typed
// letters under an open drawer never open a second one.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { painted, waitFor } from './harness.mjs';
import { click, openSeeded } from './overview-seed.mjs';

const ESC = '\uE00C';

const state = (s) =>
  s.execute(`
    const layers = [...document.querySelectorAll('[role=dialog][aria-modal=true]')];
    const top = layers[layers.length - 1] ?? null;
    const el = document.activeElement;
    return {
      layers: layers.length,
      popovers: document.querySelectorAll('.s-layer [role=dialog], .s-layer [role=listbox]').length,
      inside: !!top && !!el && top.contains(el),
      inPopover: !!el?.closest('.s-layer'),
      trigger: el?.getAttribute('aria-haspopup') ?? null,
    };
  `);

describe('nested layers', () => {
  let app;
  let s;
  before(async () => {
    ({ app, s } = await openSeeded({ operations: 5 }));
  });
  after(async () => {
    await app?.close();
  });

  it('Escape in a picker inside a drawer closes the picker only, then the drawer', async () => {
    await click(s, '[data-testid=nav-diary]');
    await keys(s, { mods: [CTRL], key: 'k' });
    await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
      what: 'the palette search',
    });
    await keys(s, 'Новая операция', ENTER);
    await waitFor(async () => (await state(s)).inside, { what: 'the drawer with the focus' });
    // The account picker's trigger, reached by the keyboard and opened by it.
    await s.execute(
      "document.querySelector('[role=dialog][aria-modal=true] [aria-haspopup=dialog]').focus()",
    );
    await keys(s, ENTER);
    const open = await waitFor(
      async () => {
        const st = await state(s);
        return st.popovers > 0 ? st : null;
      },
      { what: 'the picker open' },
    );
    assert.ok(open.inPopover, 'the picker takes the focus');
    await keys(s, ESC);
    const back = await waitFor(
      async () => {
        const st = await state(s);
        return st.popovers === 0 ? st : null;
      },
      { what: 'the picker closed' },
    );
    assert.equal(back.layers, 1, 'the drawer stays open');
    assert.ok(back.inside, 'the focus is back inside the drawer');
    assert.equal(back.trigger, 'dialog', 'on the picker trigger');
    // Letters typed with the focus on a control of the drawer open nothing behind it.
    await keys(s, 'n');
    await painted(s);
    assert.equal((await state(s)).layers, 1);
    await keys(s, ESC);
    await waitFor(async () => (await state(s)).layers === 0, { what: 'the drawer closed' });
  });
});
