// The UI kit in the application's own web view: lists and pickers opened at the window's four
// corners stay inside the window; a drawer cancels with Escape and submits with Ctrl+Enter.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { injectGallery } from '../tools/gallery/bundle.mjs';
import { startApp, waitFor } from './harness.mjs';

const KEY = { escape: '\uE00C', enter: '\uE007', control: '\uE009' };
const CORNERS = ['top-left', 'top-right', 'bottom-left', 'bottom-right'];

let app;
let s;

async function press(...keys) {
  const actions = [
    ...keys.map((value) => ({ type: 'keyDown', value })),
    ...[...keys].reverse().map((value) => ({ type: 'keyUp', value })),
  ];
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}

async function clickCss(css) {
  const el = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  await s.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
}

/** The open layer's rectangle once it is placed and measured, with the window's size. */
function layerBox(css) {
  return waitFor(
    () =>
      s.execute(
        `const el = document.querySelector(arguments[0]);
         if (!el || getComputedStyle(el).visibility === 'hidden') return null;
         const r = el.getBoundingClientRect();
         return r.width > 0 ? { top: r.top, left: r.left, right: r.right, bottom: r.bottom, w: innerWidth, h: innerHeight } : null;`,
        [css],
      ),
    { what: `layer ${css}` },
  );
}

function assertInside(box, what) {
  assert.ok(box.left >= 0 && box.top >= 0, `${what} starts inside: ${JSON.stringify(box)}`);
  assert.ok(box.right <= box.w && box.bottom <= box.h, `${what} ends inside: ${JSON.stringify(box)}`);
}

const settle = () =>
  s.executeAsync(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
  );

describe('UI kit in the web view', () => {
  before(async () => {
    app = await startApp();
    s = app.session;
    await s.setWindowRect({ width: 1100, height: 720 });
    await waitFor(() => s.execute('return document.readyState === "complete"'), { what: 'page' });
    await injectGallery(s, 'section=probe');
    await waitFor(() => s.execute('return !!document.querySelector(".gallery-probe")'), { what: 'probe' });
  });
  after(() => app?.close());

  for (const corner of CORNERS) {
    it(`a Select and a date picker at the ${corner} corner open inside the window`, async () => {
      await clickCss(`[aria-label="select-${corner}"]`);
      const list = await layerBox('[role="listbox"].select-list');
      assertInside(list, `list at ${corner}`);
      const trigger = await s.execute(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left };`,
        [`[aria-label="select-${corner}"]`],
      );
      if (corner.startsWith('bottom')) assert.ok(list.bottom <= trigger.top, 'opens upwards near the bottom');
      else assert.ok(list.top >= trigger.bottom, 'opens downwards near the top');
      assert.equal(Math.round(list.left), Math.round(trigger.left), 'takes the trigger’s left edge');
      await press(KEY.escape);
      await waitFor(async () => !(await s.execute('return !!document.querySelector(".select-list")')), {
        what: 'list closed by Escape',
      });

      await clickCss(`[data-corner="${corner}"] [aria-label="Открыть календарь"]`);
      const cal = await layerBox('.date-popover');
      assertInside(cal, `calendar at ${corner}`);
      await press(KEY.escape);
      await waitFor(async () => !(await s.execute('return !!document.querySelector(".date-popover")')), {
        what: 'calendar closed by Escape',
      });
    });
  }

  it('a drawer opens, cancels with Escape and submits with Ctrl+Enter', async () => {
    const counts = () =>
      s.execute('const o = document.querySelector("output"); return [o.dataset.cancel, o.dataset.submit];');
    const open = () => s.execute('return !!document.querySelector(".drawer-panel[role=dialog]")');
    await clickCss('.gallery-probe__middle button');
    await waitFor(open, { what: 'drawer open' });
    await settle();
    await press(KEY.escape);
    await waitFor(async () => !(await open()), { what: 'drawer cancelled' });
    assert.deepEqual(await counts(), ['1', '0']);

    await clickCss('.gallery-probe__middle button');
    await waitFor(open, { what: 'drawer open again' });
    await settle();
    assert.ok(
      await s.execute('return document.activeElement?.closest(".drawer-panel") !== null'),
      'focus is in the drawer',
    );
    await press(KEY.control, KEY.enter);
    await waitFor(async () => !(await open()), { what: 'drawer submitted' });
    assert.deepEqual(await counts(), ['1', '1']);
  });
});
