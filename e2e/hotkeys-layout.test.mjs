// The shell's hot keys under a Russian X keyboard layout: real key presses through the X server
// (xdotool, on the test's own display), where the K key gives "л" and the N key "т". Ctrl+K opens
// the palette and N the new operation's drawer all the same.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openOnSummary } from './book-window.mjs';
import { painted, waitFor } from './harness.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

describe('hot keys under a Russian keyboard layout', () => {
  let app;
  let s;
  const x = (cmd, args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: app.display } });
  // The keys by the symbols the Russian layout gives them, so xdotool presses the real keys.
  const press = (...keysyms) => x('xdotool', ['key', '--clearmodifiers', ...keysyms]);
  const present = (selector) => s.execute('return !!document.querySelector(arguments[0])', [selector]);

  before(async () => {
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-hotkeys-')), 'data');
    await withHeadless(dataHome, async (h) => {
      await seedBook(h, { operations: 3 });
      await setSetting(h, 'app.language', 'ru');
    });
    app = await openOnSummary(dataHome);
    s = app.session;
    x('setxkbmap', ['-layout', 'ru']);
    // Without a window manager the keys go to the window under the pointer.
    x('xdotool', ['mousemove', '600', '20']);
    await s.execute('document.activeElement?.blur?.()');
  });
  after(async () => app?.close());

  it('the layout gives Cyrillic letters on the Latin keys', async () => {
    await s.execute(
      "window.__keys = []; window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.code]), { once: true });",
    );
    press('Cyrillic_te');
    await waitFor(() => s.execute('return window.__keys.length === 1'), { what: 'the key press' });
    assert.deepEqual(await s.execute('return window.__keys[0]'), ['т', 'KeyN']);
    await waitFor(() => present('[data-testid=tx-drawer]'), { what: 'the new operation drawer from N' });
    press('Escape');
    await waitFor(async () => !(await present('[data-testid=tx-drawer]')), { what: 'the drawer closed' });
  });

  it('Ctrl+K opens the palette', async () => {
    await painted(s);
    press('ctrl+Cyrillic_el');
    await waitFor(() => present('[data-testid=command-palette]'), { what: 'the palette from Ctrl+K' });
    press('Escape');
    await waitFor(async () => !(await present('[data-testid=command-palette]')), {
      what: 'the palette closed',
    });
  });
});
