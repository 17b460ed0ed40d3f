// The keyboard in drawers and dialogs on the real executable: each one opened from its button and
// from the palette takes the focus in its first field, where typed keys land; Tab and Shift+Tab
// stay inside; Escape gives the focus back to where it was.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { click, openSeeded } from './overview-seed.mjs';
import { shot } from './settings-helpers.mjs';

const ESC = '\uE00C';
const TAB = '\uE004';
const SHIFT = '\uE008';

/** What has the focus, and where it sits against the open modal layers. */
const focusState = (s) =>
  s.execute(`
    const layers = [...document.querySelectorAll('[role=dialog][aria-modal=true]')];
    const top = layers[layers.length - 1] ?? null;
    const el = document.activeElement;
    return {
      layers: layers.length,
      inside: !!top && !!el && top.contains(el),
      tag: el?.tagName.toLowerCase() ?? null,
      type: el?.getAttribute('type') ?? null,
      mode: el?.getAttribute('inputmode') ?? null,
      value: 'value' in (el ?? {}) ? el.value : null,
      testid: el?.getAttribute('data-testid') ?? null,
      label: el?.getAttribute('aria-label') ?? el?.textContent?.trim().slice(0, 40) ?? null,
      tabbable: top ? [...top.querySelectorAll('a[href],button:not([disabled]),input:not([disabled]),select:not([disabled]),textarea:not([disabled]),[tabindex]')].filter((x) => x.tabIndex >= 0 && x.getClientRects().length > 0).length : 0,
    };
  `);

/** Marks the element that has the focus now, to find it again after the layer closes. */
const markFocus = (s) =>
  s.execute(`
    document.querySelector('[data-e2e-opener]')?.removeAttribute('data-e2e-opener');
    document.activeElement?.setAttribute('data-e2e-opener', '1');
    return document.activeElement?.tagName.toLowerCase() ?? null;
  `);
const focusIsOpener = (s) =>
  s.execute("return document.activeElement?.getAttribute('data-e2e-opener') === '1'");

/** Clicks the button under main whose text or label is `label` (or one of them), the way a pointer does. */
async function clickButton(s, label) {
  await waitFor(
    () =>
      s.execute(
        `const names = [].concat(arguments[0]);
         const b = [...document.querySelectorAll('main button')].find((x) => names.includes(x.textContent.trim()) || names.includes(x.getAttribute('aria-label')));
         if (!b || b.disabled) return false;
         document.querySelector('[data-e2e-button]')?.removeAttribute('data-e2e-button');
         b.setAttribute('data-e2e-button', '1'); return true;`,
        [label],
      ),
    { what: `the button «${label}»`, timeoutMs: 15000 },
  );
  await click(s, '[data-e2e-button]');
}

// Each layer: the palette's command label, the screen and the button that open it, and what its
// first focus is (a text field typed into, or only a control inside it).
const LAYERS = [
  { name: 'new operation', command: 'Новая операция', tab: 'diary', button: 'Операция', field: 'amount' },
  { name: 'new account', command: 'Новый счёт', tab: 'accounts', button: 'Новый счёт', field: 'text' },
  { name: 'new category', command: 'Новая категория', tab: 'categories', button: 'Категория', field: 'text' },
  {
    name: 'new counterparty',
    command: 'Новый контрагент',
    tab: 'counterparties',
    button: 'Контрагент',
    field: 'text',
  },
  { name: 'new budget', command: 'Новый бюджет', tab: 'budgets', button: 'Новый бюджет', field: 'text' },
  {
    name: 'new cashback',
    command: 'Новый кэшбек',
    tab: 'cashback',
    button: ['Новый кэшбек', 'Добавить первый кэшбек'],
    field: 'text',
  },
  { name: 'new book', command: 'Новая книга', tab: 'books', button: null, field: null },
  { name: 'import', command: 'Импорт операций', tab: 'diary', button: 'Импорт', field: null },
  { name: 'export', command: 'Экспорт операций', tab: 'diary', button: 'Экспорт', field: null },
];

async function goTo(s, tab) {
  if (tab === 'books') await click(s, '[data-testid=sidebar-book]');
  else await click(s, `[data-testid=nav-${tab}]`);
  await waitFor(() => s.execute("return !document.querySelector('main [aria-busy=true]')"), { what: tab });
}

async function openedWithFocusInside(s, layer) {
  const st = await waitFor(
    async () => {
      const f = await focusState(s);
      return f.layers === 1 && f.inside ? f : null;
    },
    { what: `the focus inside ${layer.name}`, timeoutMs: 15000 },
  );
  if (layer.field === 'amount')
    assert.equal(st.mode, 'decimal', `${layer.name}: the amount field has the focus`);
  if (layer.field) {
    assert.equal(st.tag, 'input', `${layer.name}: a field has the focus`);
    // Typed keys land in the field (selected text is replaced), and no hot key fires.
    await keys(s, '12');
    const after = await focusState(s);
    assert.ok(after.inside, `${layer.name}: typing keeps the focus inside`);
    assert.match(String(after.value), /12/, `${layer.name}: the typed digits are in the field`);
    assert.equal(after.layers, 1);
  }
  return st;
}

async function tabStaysInside(s, layer, count) {
  const seen = new Set();
  for (let i = 0; i < count + 2; i++) {
    await keys(s, TAB);
    const f = await focusState(s);
    assert.ok(f.inside, `${layer.name}: Tab ${i + 1} left the layer (at ${f.label})`);
    seen.add(f.label);
  }
  for (let i = 0; i < 3; i++) {
    await keys(s, { mods: [SHIFT], key: TAB });
    assert.ok((await focusState(s)).inside, `${layer.name}: Shift+Tab left the layer`);
  }
  assert.ok(seen.size > 1, `${layer.name}: Tab moves the focus`);
}

async function closeAndReturn(s, layer) {
  await keys(s, ESC);
  await waitFor(async () => (await focusState(s)).layers === 0, { what: `${layer.name} closed` });
  await waitFor(() => focusIsOpener(s), { what: `the focus back after ${layer.name}`, timeoutMs: 5000 });
}

describe('focus in drawers and dialogs', () => {
  let app;
  let s;
  before(async () => {
    ({ app, s } = await openSeeded({ operations: 20 }));
  });
  after(async () => {
    await app?.close();
  });

  for (const layer of LAYERS) {
    it(`${layer.name} from the palette`, async () => {
      await goTo(s, layer.tab === 'books' ? 'summary' : layer.tab);
      // The focus on a side-bar item, as after a click on it.
      await s.execute("document.querySelector('[data-testid=nav-summary]').focus()");
      await markFocus(s);
      await keys(s, { mods: [CTRL], key: 'k' });
      await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
        what: 'the palette search',
      });
      await keys(s, layer.command, ENTER);
      const st = await openedWithFocusInside(s, layer);
      await shot(s, `ru-${layer.name.replace(/ /g, '-')}`);
      await tabStaysInside(s, layer, st.tabbable);
      await closeAndReturn(s, layer);
    });

    if (layer.button || layer.tab === 'books') {
      it(`${layer.name} from its button`, async () => {
        await goTo(s, layer.tab);
        if (layer.tab === 'books') {
          await click(s, '[data-testid=book-add]');
          await s.execute(
            "document.querySelector('[data-testid=book-add]')?.setAttribute('data-e2e-opener', '1')",
          );
        } else {
          await clickButton(s, layer.button);
          await s.execute(
            "document.querySelector('[data-e2e-opener]')?.removeAttribute('data-e2e-opener'); document.querySelector('[data-e2e-button]')?.setAttribute('data-e2e-opener', '1')",
          );
        }
        const st = await openedWithFocusInside(s, layer);
        await tabStaysInside(s, layer, st.tabbable);
        await closeAndReturn(s, layer);
      });
    }
  }

  it('the reset dialog opens with the focus inside it and keeps it there', async () => {
    await goTo(s, 'settings');
    await s.execute(
      "[...document.querySelectorAll('[role=tab], button')].find((b) => b.textContent.trim() === 'Сбросить данные')?.click()",
    );
    await click(s, '[data-testid=reset-open]');
    await s.execute(
      "document.querySelector('[data-testid=reset-open]')?.setAttribute('data-e2e-opener', '1')",
    );
    const layer = { name: 'reset', field: null };
    const st = await openedWithFocusInside(s, layer);
    await tabStaysInside(s, layer, st.tabbable);
    await closeAndReturn(s, layer);
  });
});
