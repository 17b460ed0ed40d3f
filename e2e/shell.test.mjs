// The application shell on the real executable: start-up modes from fresh folders, navigation by
// the side bar, the palette and hot keys, the fatal card of a render crash, and the language.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { painted, repoRoot, startApp, waitFor } from './harness.mjs';
import { text } from './settings-helpers.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

// The schema version this build's page expects.
const SCHEMA_VERSION = Number(
  /SCHEMA_VERSION = (\d+)/.exec(readFileSync(join(repoRoot, 'web/data/schema.ts'), 'utf8'))?.[1],
);

const NO_LANGUAGE = { LANG: '', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };

/** A fresh data folder, seeded through the headless host by `seed` (or left empty). */
async function dataFolder(seed) {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-shell-')), 'data');
  await withHeadless(dataHome, async (h) => {
    if (seed) await seed(h);
  });
  return dataHome;
}

const marks = (s) =>
  s.execute(
    `return performance.getEntriesByType('mark').map((m) => m.name).filter((n) => n.startsWith('quorva:mode:'))`,
  );

async function click(s, selector) {
  const el = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  await s.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
}

/** The screen on show: the built screens by their test id, a coming one by its title. */
const heading = (s) =>
  s.execute(`
    const built = { 'summary-screen': 'Сводка', 'analytics-screen': 'Аналитика', 'operations-screen': 'Операции' };
    for (const [id, name] of Object.entries(built)) if (document.querySelector('[data-testid=' + id + ']')) return name;
    return document.querySelector('[data-testid=coming-screen] h1')?.textContent ?? null;
  `);

describe('start-up modes', () => {
  it('an empty database walks through loading into the first-run mode', async () => {
    const app = await startApp({ dataHome: await dataFolder(null), env: NO_LANGUAGE });
    try {
      const s = app.session;
      await waitFor(async () => (await marks(s)).includes('quorva:mode:onboarding'), {
        what: 'the onboarding mode',
        timeoutMs: 20000,
      });
      assert.deepEqual(await marks(s), ['quorva:mode:loading', 'quorva:mode:onboarding']);
      assert.ok(await s.execute("return !!document.querySelector('[data-testid=onboarding]')"));
    } finally {
      await app.close();
    }
  });

  it('a database of a newer schema version shows the "ahead" card with the update action', async () => {
    const dataHome = await dataFolder(async (h) => {
      await seedBook(h);
      await setSetting(h, 'schema_version', String(SCHEMA_VERSION + 1));
    });
    const app = await startApp({ dataHome });
    try {
      const s = app.session;
      await waitFor(() => text(s, '[data-testid=fatal-error] h1'), {
        what: 'the fatal card',
        timeoutMs: 20000,
      });
      assert.equal(await text(s, '[data-testid=fatal-error] h1'), 'Книга от более новой версии');
      assert.equal(await text(s, '.fatal-code'), `schema ${SCHEMA_VERSION + 1} / ${SCHEMA_VERSION}`);
      const buttons = await s.execute(
        "return [...document.querySelectorAll('[data-testid=fatal-error] button')].map((b) => b.textContent)",
      );
      assert.equal(buttons.length, 2);
      assert.match(
        buttons[0],
        /^(Проверяем обновления|У вас свежая версия|Не удалось проверить обновления|Обновить)/,
      );
      assert.equal(buttons[1], 'Попробовать ещё раз');
    } finally {
      await app.close();
    }
  });
});

describe('the ready shell', () => {
  let app;
  let s;
  before(async () => {
    // The user's language choice is stored: these checks hold whatever the system's locale.
    const dataHome = await dataFolder(async (h) => {
      await seedBook(h, { name: 'Домашняя книга', operations: 30 });
      await setSetting(h, 'app.language', 'ru');
    });
    app = await startApp({ dataHome, env: NO_LANGUAGE });
    s = app.session;
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=nav-summary]')"), {
      what: 'the side bar',
      timeoutMs: 20000,
    });
  });
  after(async () => {
    await app?.close();
  });

  it('opens in the ready mode with the side bar in the stored language', async () => {
    assert.deepEqual(await marks(s), ['quorva:mode:loading', 'quorva:mode:ready']);
    await waitFor(async () => (await text(s, '[data-testid=nav-summary]')) === 'Сводка', {
      what: 'Russian texts',
    });
    assert.equal(await heading(s), 'Сводка');
  });

  it('names the open book on the book button', async () => {
    assert.equal(await text(s, '[data-testid=sidebar-book] .book-name'), 'Домашняя книга');
  });

  it('moves between screens by the side bar, the palette and hot keys', async () => {
    await click(s, '[data-testid=nav-diary]');
    // A screen's code may still be on its way after the first screen: its loader shows meanwhile.
    await waitFor(async () => (await heading(s)) === 'Операции', { what: 'the operations screen' });

    // The palette, with a slip of the finger in the query ("у" lies beside "к").
    await keys(s, { mods: [CTRL], key: 'k' });
    await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
      what: 'the palette search',
    });
    await keys(s, 'Аналитиуа', ENTER);
    await waitFor(async () => (await heading(s)) === 'Аналитика', { what: 'the palette command' });
    assert.equal(await s.execute("return !!document.querySelector('[data-testid=command-palette]')"), false);

    await keys(s, 'gs');
    await waitFor(async () => (await heading(s)) === 'Сводка', { what: 'g then s' });
    await keys(s, 'go');
    await waitFor(async () => (await heading(s)) === 'Операции', { what: 'g then o' });
  });

  it('a hot key pressed while a drawer is open changes nothing but Ctrl+K, which opens the palette over it', async () => {
    const drawerOpen = () =>
      s.execute("return !!document.querySelector('[data-testid=overlay], [data-testid=tx-drawer]')");
    const paletteOpen = () => s.execute("return !!document.querySelector('[data-testid=command-palette]')");
    await keys(s, 'n');
    await waitFor(drawerOpen, { what: 'the drawer' });
    await keys(s, 'gs');
    await painted(s);
    assert.equal(await paletteOpen(), false);

    await keys(s, { mods: [CTRL], key: 'k' });
    await waitFor(paletteOpen, { what: 'the palette over the drawer' });
    // Keys are handled in order: with the palette open, the "g s" before it has had its turn.
    assert.equal(await heading(s), 'Операции');
    await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
      what: 'the palette search',
    });
    assert.equal(await drawerOpen(), true);
    // Pressed again inside the palette, the key keeps it open with the focus in its search.
    await keys(s, 'ана', { mods: [CTRL], key: 'k' });
    await painted(s);
    assert.equal(await paletteOpen(), true);
    assert.equal(await s.execute("return document.activeElement?.getAttribute('role')"), 'combobox');

    await keys(s, '\uE00C');
    await waitFor(async () => !(await paletteOpen()), { what: 'Escape to close the palette' });
    assert.equal(await drawerOpen(), true);
    await keys(s, '\uE00C');
    await waitFor(async () => !(await drawerOpen()), { what: 'Escape to close the drawer' });
  });

  it('every tab, from the side bar and from the palette, is marked active and titled by the kit’s header', async () => {
    const shown = () =>
      s.execute(`
        const titles = [...document.querySelectorAll('main h1')];
        return {
          active: [...document.querySelectorAll('.sidebar .sidebar-nav-item.active')].map((e) => e.dataset.testid),
          titles: titles.map((h) => h.textContent),
          own: titles.filter((h) => !h.closest('.screen-header')).map((h) => h.textContent),
          at: titles.map((h) => { const r = h.getBoundingClientRect(); return Math.round(r.left) + ',' + Math.round(r.top); }),
        };`);
    const entries = await s.execute(
      "return [...document.querySelectorAll('.sidebar .sidebar-nav-item')].map((e) => e.dataset.testid)",
    );
    const visit = async (run, id) => {
      await run();
      await waitFor(
        async () => {
          const now = await shown();
          return now.titles.length > 0 && now.active.join() === id ? now : null;
        },
        { what: `${id} shown and marked` },
      );
      const now = await shown();
      assert.deepEqual(now.own, [], `${id}: a title outside the kit's header`);
      return now.at[0];
    };
    // The title stands at one place on every tab, so moving between them does not shift it.
    const places = {};
    for (const id of entries) places[id] = await visit(() => click(s, `[data-testid=${id}]`), id);
    assert.deepEqual(
      Object.entries(places).filter(([, at]) => at !== places[entries[0]]),
      [],
      `the summary's title stands at ${places[entries[0]]}`,
    );

    await keys(s, { mods: [CTRL], key: 'k' });
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=command-palette]')"), {
      what: 'the palette',
    });
    const commands = await s.execute(
      `return [...document.querySelectorAll('[data-command^="nav:"]')].map((e) => e.dataset.command.slice(4))`,
    );
    await keys(s, '\uE00C');
    // The palette offers the side bar's tabs and the books screen, which the book button opens.
    assert.deepEqual(
      commands.filter((tab) => tab !== 'books').map((tab) => `nav-${tab}`),
      entries,
    );
    for (const tab of commands.filter((c) => c !== 'books')) {
      await visit(async () => {
        await keys(s, { mods: [CTRL], key: 'k' });
        await waitFor(() => s.execute(`return !!document.querySelector('[data-command="nav:${tab}"]')`), {
          what: 'the palette',
        });
        await click(s, `[data-command="nav:${tab}"]`);
      }, `nav-${tab}`);
    }
  });

  it('a render crash in a screen shows the fatal card and writes the crash line to the host log', async () => {
    await s.execute("sessionStorage.setItem('quorva.e2e.crash-tab', 'budgets')");
    await click(s, '[data-testid=nav-budgets]');
    await waitFor(() => text(s, '[data-testid=fatal-error] h1'), { what: 'the fatal card' });
    assert.equal(await text(s, '[data-testid=fatal-error] h1'), 'Что-то пошло не так');
    assert.equal(await text(s, '.fatal-code'), 'Error');
    const logDir = join(app.env.XDG_DATA_HOME, 'Quorva', 'logs');
    const line = await waitFor(
      () => {
        for (const f of readdirSync(logDir)) {
          const found = readFileSync(join(logDir, f), 'utf8')
            .split('\n')
            .find((l) => l.includes('[ui] render crash: Error: screen budgets failed to render'));
          if (found) return found;
        }
        return null;
      },
      { what: 'the crash line in the host log' },
    );
    assert.match(line, /\[ERROR\]/);
  });
});

describe('language', () => {
  it('comes up in Russian under LANG=ru_RU.UTF-8', async () => {
    const app = await startApp({
      dataHome: await dataFolder((h) => seedBook(h)),
      env: { ...NO_LANGUAGE, LANG: 'ru_RU.UTF-8' },
    });
    try {
      const s = app.session;
      await waitFor(async () => (await text(s, '[data-testid=nav-summary]')) === 'Сводка', {
        what: 'Russian texts',
        timeoutMs: 20000,
      });
    } finally {
      await app.close();
    }
  });

  it('comes up in English with no language set', async () => {
    const app = await startApp({ dataHome: await dataFolder((h) => seedBook(h)), env: NO_LANGUAGE });
    try {
      const s = app.session;
      await waitFor(async () => (await text(s, '[data-testid=nav-summary]')) === 'Summary', {
        what: 'English texts',
        timeoutMs: 20000,
      });
      assert.equal(await text(s, '[data-testid=nav-settings]'), 'Settings');
    } finally {
      await app.close();
    }
  });
});
