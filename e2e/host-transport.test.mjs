// The transports of the real executable: what a message the page posts may be, that a hostile
// one leaves the host serving, and what the fetch of a command for raw bytes takes and refuses.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startApp, waitFor } from './harness.mjs';

// One window serves both transports' cases.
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

describe('WebKit transport', () => {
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

  it('answers a number out of range as its error, and the window serves on', async () => {
    // The parser threw on it, which ended the application.
    const overflow = 'invalid request: a number is out of range';
    for (const text of [
      '{"cmd":"plugin:app|version","args":{"x":1e400}}',
      '{"cmd":"plugin:sql|select","args":{"db":"sqlite:quorva.sqlite","query":"select ?","values":[-1e400]}}',
      `{"cmd":"plugin:app|version","args":{"x":${'9'.repeat(400)}}}`,
    ]) {
      assert.deepEqual(await post('(t) => t', [text]), { error: overflow }, text);
    }
    assert.deepEqual(await app.session.hostCommand('plugin:app|version'), { ok: '1.0.3' });
    assert.ok(await app.session.execute('return document.getElementById("root").childElementCount > 0'));
  });

  it('answers a link of 30,000 and 100,000 characters, and the window serves on', async () => {
    // A backtracking match of the open pattern overflowed the stack at 40,000.
    for (const n of [30_000, 100_000]) {
      const link = `https://example.com/${'a'.repeat(n)}`;
      const got = await app.session.hostCommand('plugin:shell|open', { path: link });
      assert.equal(
        got.error,
        `shell open failed: \`${link.slice(0, 200)}\` is not allowed by the open scope: the target is longer than 8192 bytes`,
      );
    }
    assert.deepEqual(await app.session.hostCommand('plugin:app|version'), { ok: '1.0.3' });
    assert.ok(await app.session.execute('return document.getElementById("root").childElementCount > 0'));
  });
});

describe('fetch transport', () => {
  /**
   * Fetches `url` from the page with `init`; answers the status, the answer header and the body
   * (its bytes as numbers, or its text).
   */
  const fetchIn = (url, init = {}, asBytes = false) =>
    app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0], arguments[1]).then(async (r) => done({
         status: r.status,
         answer: r.headers.get('X-Quorva-Answer'),
         body: arguments[2] ? Array.from(new Uint8Array(await r.arrayBuffer())) : await r.text(),
       }), (e) => done({ rejected: String(e) }));`,
      [url, init, asBytes],
    );
  const address = (args) => `/.host?args=${encodeURIComponent(JSON.stringify(args))}`;
  const command = (cmd) => ({ headers: { 'X-Quorva-Command': cmd } });

  it("answers a piece of a file as its bytes, and the file's size beside them", async () => {
    const dir = (await app.session.hostCommand('plugin:path|resolve_directory', { directory: 'appData' })).ok;
    const path = `${dir}/piece.bin`;
    // Bytes no text survives as they are: a NUL, bytes past ASCII, a lone UTF-8 lead.
    const bytes = [0, 1, 0xff, 0xfe, 0xc3, 10, 13, 0x80, 65];
    assert.deepEqual(await app.session.hostCommand('plugin:fs|mkdir', { path: dir, recursive: true }), {
      ok: null,
    });
    const data = Buffer.from(bytes).toString('base64');
    assert.deepEqual(await app.session.hostCommand('plugin:fs|write_file', { path, data }), { ok: null });
    const args = { path, offset: 2, length: 5 };
    const got = await fetchIn(address(args), command('plugin:fs|read_file_chunk'), true);
    assert.deepEqual(got, {
      status: 200,
      answer: JSON.stringify({ size: bytes.length }),
      body: bytes.slice(2, 7),
    });
    // An answer without bytes comes as its JSON text.
    const version = await fetchIn(address({}), command('plugin:app|version'));
    assert.deepEqual(version, { status: 200, answer: null, body: '"1.0.3"' });
  });

  it('refuses what is not a call from a script of the page, and a call outside the scope', async () => {
    const piece = (path) => address({ path, offset: 0, length: 16 });
    const cases = [
      // A link, an image or a form sets no header.
      [piece('/etc/passwd'), {}, 'invalid command request: no X-Quorva-Command header'],
      [
        piece('/etc/passwd'),
        { ...command('plugin:fs|read_file_chunk'), method: 'POST', body: 'x' },
        'invalid command request: expected GET',
      ],
      [piece('/etc/passwd'), command('plugin:fs|read_file_chunk'), 'path not allowed: /etc/passwd'],
      ['/.host?args=%7B%22path%22', command('plugin:fs|read_file_chunk'), 'invalid request: not JSON'],
      [
        '/.host?args=%5B1%5D',
        command('plugin:fs|read_file_chunk'),
        'invalid command request: args must be an object',
      ],
      [
        address({}),
        command('plugin:nothing|here'),
        'command plugin:nothing|here not allowed: not in the permission manifest',
      ],
      [
        address({}).replace('%7B%7D', '%7B%22x%22%3A1e400%7D'),
        command('plugin:app|version'),
        'invalid request: a number is out of range',
      ],
      [
        `/.host?args=${'x'.repeat(70 * 1024)}`,
        command('plugin:fs|read_file_chunk'),
        'invalid command request: the address is longer than 64 KiB',
      ],
    ];
    for (const [url, init, text] of cases) {
      const got = await fetchIn(url, init);
      assert.equal(got.status, 500, url);
      assert.match(got.body, new RegExp(`^${text.replace(/[|()[\]{}.*+?^$\\]/g, '\\$&')}`), url);
    }
    assert.deepEqual(await app.session.hostCommand('plugin:app|version'), { ok: '1.0.3' });
  });
});
