// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createWebKitTransport, HostCommandError, setTransport, WEBKIT_HANDLER } from './transport';

describe('WebKit transport', () => {
  afterEach(() => {
    delete window.webkit;
    setTransport(null);
    vi.unstubAllGlobals();
  });

  it('is absent outside the application window', () => {
    expect(createWebKitTransport()).toBeNull();
  });

  it('resolves results, rejects failure texts and delivers events', async () => {
    const sent: unknown[] = [];
    window.webkit = {
      messageHandlers: {
        [WEBKIT_HANDLER]: {
          async postMessage(message: string) {
            sent.push(JSON.parse(message));
            const { cmd } = JSON.parse(message) as { cmd: string };
            return cmd === 'bad' ? { error: 'bad failed: why' } : { ok: 'v' };
          },
        },
      },
    };
    const t = createWebKitTransport()!;
    await expect(t.invoke('good', { a: 1 })).resolves.toBe('v');
    const failure = await t.invoke('bad', {}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HostCommandError);
    expect((failure as Error).message).toBe('bad failed: why');
    expect(sent[0]).toEqual({ cmd: 'good', args: { a: 1 } });

    const got: unknown[] = [];
    const off = t.subscribe('deep-link://new-url', (p) => got.push(p));
    window.__quorvaEvents!.dispatch('deep-link://new-url', ['quorva://x']);
    off();
    window.__quorvaEvents!.dispatch('deep-link://new-url', ['quorva://y']);
    expect(got).toEqual([['quorva://x']]);
  });

  it("fetches a call whose answer carries bytes, and rejects the host's refusal as its text", async () => {
    window.webkit = { messageHandlers: { [WEBKIT_HANDLER]: { postMessage: async () => ({ ok: null }) } } };
    const asked: [string, RequestInit | undefined][] = [];
    const answers: Response[] = [
      new Response(Uint8Array.from([0, 255, 10]), { headers: { 'X-Quorva-Answer': '{"size":7}' } }),
      new Response('"1.0.3"', { headers: { 'Content-Type': 'application/json' } }),
      new Response('path not allowed: /etc/passwd', { status: 500 }),
    ];
    vi.stubGlobal('fetch', async (url: string, init?: RequestInit) => {
      asked.push([url, init]);
      const next = answers.shift();
      if (!next) throw new TypeError('Load failed');
      return next;
    });
    const t = createWebKitTransport()!;
    const args = { path: '/дом/a&b?.csv', offset: 0, length: 3 };
    const piece = (await t.invokeBytes!('plugin:fs|read_file_chunk', args)) as {
      data: Uint8Array;
      size: number;
    };
    expect(piece.size).toBe(7);
    expect(Array.from(piece.data)).toEqual([0, 255, 10]);
    const [url, init] = asked[0]!;
    expect(new URL(url, 'quorva-app://localhost').searchParams.get('args')).toBe(JSON.stringify(args));
    expect(init?.headers).toEqual({ 'X-Quorva-Command': 'plugin:fs|read_file_chunk' });
    await expect(t.invokeBytes!('plugin:app|version', {})).resolves.toBe('1.0.3');
    const refused = await t.invokeBytes!('plugin:fs|read_file_chunk', {}).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(HostCommandError);
    expect((refused as Error).message).toBe('path not allowed: /etc/passwd');
    await expect(t.invokeBytes!('plugin:fs|read_file_chunk', {})).rejects.toThrow(
      'plugin:fs|read_file_chunk: the host did not answer: Load failed',
    );
  });
});
