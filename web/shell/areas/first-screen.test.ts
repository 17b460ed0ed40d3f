// The summary a start opened on is asked for at the next start, before the store is open.
import { describe, expect, it } from 'vitest';
import { wrapStorage } from '../storage';
import { loadFirstScreen, prefetchFirstScreen } from './index';

function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

describe('the first screen asked for early', () => {
  it('is the summary of the kind the last start opened on', async () => {
    const storage = wrapStorage(memoryStorage());
    const asked: string[] = [];
    const load = async (screen: string) => {
      asked.push(screen);
    };
    prefetchFirstScreen(storage, load);
    expect(asked).toEqual([]);
    await loadFirstScreen('business', storage);
    prefetchFirstScreen(storage, load);
    await loadFirstScreen('personal', storage);
    prefetchFirstScreen(storage, load);
    expect(asked).toEqual(['business', 'personal']);
  });

  it('asks for nothing after an onboarding, a stored value it does not know or a failing storage', async () => {
    const asked: string[] = [];
    const load = async (screen: string) => {
      asked.push(screen);
    };
    const storage = wrapStorage(memoryStorage());
    await loadFirstScreen('onboarding', storage);
    prefetchFirstScreen(storage, load);
    storage.set('quorva.first-screen.v1', 'settings');
    prefetchFirstScreen(storage, load);
    const refusing = wrapStorage({
      getItem: () => {
        throw new Error('refused');
      },
    } as unknown as Storage);
    prefetchFirstScreen(refusing, load);
    expect(asked).toEqual([]);
  });

  it('leaves a failed fetch to the start, which asks again', () => {
    const storage = wrapStorage(memoryStorage());
    storage.set('quorva.first-screen.v1', 'personal');
    expect(() => prefetchFirstScreen(storage, () => Promise.reject(new Error('offline')))).not.toThrow();
  });
});
