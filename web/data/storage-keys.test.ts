import { describe, expect, it } from 'vitest';
import { clearAppStorageKeys, isAppStorageKey } from './storage-keys';

class MemoryStorage {
  private items = new Map<string, string>();
  constructor(keys: string[]) {
    for (const k of keys) this.items.set(k, 'v');
  }
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
  keys() {
    return [...this.items.keys()];
  }
}

describe('application storage keys', () => {
  it.each([
    ['quorva.device_id', true],
    ['quorva:sidebar', true],
    ['quorva.', true],
    ['app.theme', true],
    ['app.language', true],
    ['quorvaX', false],
    ['quorva', false],
    ['quorva-ui', false],
    ['app.theme.old', false],
    ['app.themes', false],
    ['Quorva.device_id', false],
    ['other', false],
  ])('%j belongs to the application: %s', (key, own) => {
    expect(isAppStorageKey(key)).toBe(own);
  });

  it('removes every application key, also adjacent ones, and leaves the rest', () => {
    const storage = new MemoryStorage([
      'quorva.a',
      'quorva:b',
      'keep',
      'app.theme',
      'app.language',
      'quorvaz',
    ]);
    expect(clearAppStorageKeys(storage)).toEqual(['quorva.a', 'quorva:b', 'app.theme', 'app.language']);
    expect(storage.keys()).toEqual(['keep', 'quorvaz']);
  });

  it('gives an empty list for a missing storage', () => {
    expect(clearAppStorageKeys(undefined)).toEqual([]);
    expect(clearAppStorageKeys(null)).toEqual([]);
  });
});
