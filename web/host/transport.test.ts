// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { createWebKitTransport, HostCommandError, setTransport, WEBKIT_HANDLER } from './transport';

describe('WebKit transport', () => {
  afterEach(() => {
    delete window.webkit;
    setTransport(null);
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
});
