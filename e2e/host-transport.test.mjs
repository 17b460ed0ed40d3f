// The WebKit transport of the real executable: what a message the page posts may be, and that a
// hostile one leaves the host serving.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startApp, waitFor } from './harness.mjs';

describe('WebKit transport', () => {
  let app;
  before(async () => {
    app = await startApp();
    await waitFor(async () => (await app.session.execute('return document.readyState')) === 'complete', {
      what: 'page load',
    });
  });
  after(async () => {
    await app?.close();
  });

  /** Posts `message` as it is (built in the page by `build`) and answers the parsed reply. */
  const post = (build, args = []) =>
    app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const message = (${build})(...Array.from(arguments).slice(0, -1));
       window.webkit.messageHandlers.quorva.postMessage(message)
         .then((r) => done(typeof r === 'string' ? JSON.parse(r) : r), (e) => done({ rejected: String(e) }));`,
      args,
    );

  it('refuses a message over 64 MiB unread and serves the next one', async () => {
    // 65 MiB of text inside a well-formed request.
    const big = await post(
      `() => JSON.stringify({ cmd: 'plugin:app|version', args: { x: 'x'.repeat(65 * 1024 * 1024) } })`,
    );
    assert.deepEqual(big, { error: 'invalid request: larger than 64 MiB' });
    assert.deepEqual(await app.session.hostCommand('plugin:app|version'), { ok: '1.0.3' });
  });

  it('answers every malformed message as its error', async () => {
    const cases = [
      [
        `() => ({ cmd: 'plugin:app|version', args: {} })`,
        'invalid command message: expected the JSON text of {cmd, args}',
      ],
      [`() => 42`, 'invalid command message: expected the JSON text of {cmd, args}'],
      [`() => '{"cmd":'`, 'invalid request: not JSON'],
      [`() => '[1]'`, 'invalid command message: expected {cmd, args}'],
      [
        `() => JSON.stringify({ cmd: 'plugin:app|version', args: { x: 'a\\ud800b' } })`,
        'invalid request: a text holds a lone surrogate, which is not Unicode',
      ],
    ];
    for (const [build, error] of cases) assert.deepEqual(await post(build), { error }, build);
    assert.deepEqual(await app.session.hostCommand('plugin:app|version'), { ok: '1.0.3' });
  });
});
