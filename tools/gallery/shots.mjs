// Screenshots of the gallery inside the application's own web view, both themes:
//   node tools/gallery/shots.mjs [out-folder]
// The main window is never narrower than 960 px; for the narrow layout run the same shots in
// WebKit's MiniBrowser at phone width:
//   QUORVA_BIN=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser SHOT_WIDTH=390 node tools/gallery/shots.mjs
// Needs the built application (scripts/build.sh). Sections and dialogs come from the gallery's
// parameters; each shot waits two display frames so the picture is not a stale frame.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from '../../e2e/harness.mjs';
import { injectGallery } from './bundle.mjs';

const out = process.argv[2] ?? '/tmp/gallery-shots';
mkdirSync(out, { recursive: true });

const SHOTS = [
  ['controls', 'section=controls'],
  ['pickers', 'section=pickers'],
  ['charts', 'section=charts'],
  ['dialogs', 'section=dialogs'],
  ['drawer', 'section=dialogs&open=drawer'],
  ['modal', 'section=dialogs&open=modal'],
  ['confirm', 'section=dialogs&open=confirm'],
  ['quick-category', 'section=dialogs&open=quick-category'],
  ['quick-counterparty', 'section=dialogs&open=quick-counterparty'],
  ['icons', 'section=icons'],
];
// Shots with a layer open: the section, then the triggers to click in turn (by visible text).
const OPENED = [
  ['select-open', 'section=controls', ['Выберите…']],
  ['account-open', 'section=pickers', ['Тинькофф Black']],
  ['category-open', 'section=pickers', ['Кафе']],
  ['counterparty-open', 'section=pickers', ['Выберите контрагента']],
  ['date-open', 'section=pickers', ['@Открыть календарь']],
  ['datetime-open', 'section=pickers', ['@Открыть календарь#1']],
  ['month-open', 'section=pickers', ['Март 2026']],
  ['period-open', 'section=pickers', ['@Период']],
  ['period-custom', 'section=pickers', ['@Период', 'Произвольно…']],
  ['chip-open', 'section=pickers', ['Тип: все']],
];

/** Clicks the element whose text (or, with "@", whose label) matches; "#n" picks the n-th. */
async function click(s, what) {
  const [needle, nth = '0'] = what.replace(/^@/, '').split('#');
  const byLabel = what.startsWith('@');
  const el = await waitFor(
    () =>
      s.execute(
        `const [needle, nth, byLabel] = arguments;
         const all = [...document.querySelectorAll('button, [role="option"], [role="switch"]')].filter((e) =>
           byLabel ? e.getAttribute('aria-label') === needle : e.textContent.trim().includes(needle));
         return all[Number(nth)] ?? null;`,
        [needle, nth, byLabel],
      ),
    { what: `element ${what}` },
  );
  const id = Object.values(el)[0];
  await s.cmd('POST', `/element/${id}/click`, {});
  await s.executeAsync('const done = arguments[0]; setTimeout(() => done(true), 250);');
}

const app = await startApp();
try {
  const s = app.session;
  await s.setWindowRect({
    width: Number(process.env.SHOT_WIDTH ?? 1280),
    height: Number(process.env.SHOT_HEIGHT ?? 2000),
  });
  const start = process.env.QUORVA_BIN?.includes('MiniBrowser') ? 'about:blank' : '/';
  const only = process.env.SHOTS?.split(',');
  for (const theme of ['light', 'dark']) {
    for (const [name, params, clicks = []] of [...SHOTS, ...OPENED]) {
      if (only && !only.includes(name)) continue;
      await s.navigate(start);
      await waitFor(() => s.execute('return document.readyState === "complete"'), { what: 'page' });
      await injectGallery(s, `${params}&theme=${theme}`);
      await waitFor(() => s.execute('return !!document.querySelector(".gallery")'), { what: 'gallery' });
      await s.executeAsync('const done = arguments[0]; setTimeout(() => done(true), 500);');
      for (const c of clicks) await click(s, c);
      await s.executeAsync(
        'const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))), 600);',
      );
      const png = await s.cmd('GET', '/screenshot');
      writeFileSync(
        join(out, `${name}-${theme}${process.env.SHOT_WIDTH ? `-${process.env.SHOT_WIDTH}` : ''}.png`),
        Buffer.from(png, 'base64'),
      );
      console.log(`${name}-${theme}.png`);
    }
  }
} finally {
  await app.close();
}
