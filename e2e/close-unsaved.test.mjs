// Closing the window over a half-filled drawer asks first, on the real executable: the desktop's
// close and Ctrl+Q both bring the question; "Остаться" keeps the window and the typed amount, and
// "Закрыть без сохранения" ends the application.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openOnSummary, present } from './book-window.mjs';
import { CTRL, keys } from './driver.mjs';
import { painted, waitFor } from './harness.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';
import { closeWindowOf } from './window-close.mjs';
import { windowProcesses } from './window-processes.mjs';

describe('closing the window with unsaved input', () => {
  let app;
  let s;
  const shot = async (name) => {
    if (!process.env.QUORVA_SHOTS) return;
    await painted(s);
    writeFileSync(
      join(process.env.QUORVA_SHOTS, `${name}.png`),
      Buffer.from(await s.cmd('GET', '/screenshot'), 'base64'),
    );
  };

  before(async () => {
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-close-')), 'data');
    await withHeadless(dataHome, async (h) => {
      await seedBook(h, { operations: 1 });
      await setSetting(h, 'app.language', 'ru');
    });
    app = await openOnSummary(dataHome);
    s = app.session;
  });
  after(async () => app?.close());

  it('asks on the desktop close and on Ctrl+Q, stays or closes as answered', async () => {
    await s.execute('document.activeElement?.blur?.()');
    await keys(s, 'n');
    await waitFor(() => present(s, '[data-testid=tx-drawer]'), { what: 'the drawer' });
    await s.execute("document.querySelector('[data-testid=tx-drawer] input[name=amount]').focus()");
    await keys(s, '1234');
    const [host] = windowProcesses(app.env.XDG_RUNTIME_DIR).filter((p) => p.kind === 'host');
    closeWindowOf(app.display, host.pid);
    await waitFor(() => present(s, '[data-testid=close-guard-stay]'), { what: 'the question' });
    for (const theme of ['light', 'dark']) {
      await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
      await shot(`close-unsaved-${theme}`);
    }
    await s.execute("document.querySelector('[data-testid=close-guard-stay]').click()");
    await waitFor(async () => !(await present(s, '[data-testid=close-guard-stay]')), {
      what: 'the question gone',
    });
    assert.equal(
      await s.execute("return document.querySelector('[data-testid=tx-drawer] input[name=amount]').value"),
      '1234',
    );

    await keys(s, { mods: [CTRL], key: 'q' });
    await waitFor(() => present(s, '[data-testid=close-guard-close]'), { what: 'the question from Ctrl+Q' });
    // Clicked from the page a moment later: the application ends under the driver's click.
    await s.execute(
      "setTimeout(() => document.querySelector('[data-testid=close-guard-close]').click(), 100)",
    );
    await waitFor(() => windowProcesses(app.env.XDG_RUNTIME_DIR).every((p) => p.kind !== 'host'), {
      what: 'the application to end',
      timeoutMs: 20000,
    });
  });
});
