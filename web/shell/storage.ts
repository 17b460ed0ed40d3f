// Every key the application keeps in the web view's storage, and a wrapper that never throws:
// storage holds only preferences, mirrors and caches, so a failing read is "absent" and a failing
// write is skipped.

export const STORAGE_KEYS = {
  theme: 'app.theme',
  language: 'app.language',
  deviceId: 'quorva.device_id',
  lastUsedAccountPrefix: 'quorva:last-used-account:',
  opsColumns: (kind: 'personal' | 'business', layout: 'fixed' | 'free') =>
    `quorva.ops-columns.v1.${kind}.${layout}`,
  opsViewMode: (kind: 'personal' | 'business') => `quorva.ops-view-mode.v1.${kind}`,
  fxRateBasis: (src: string, dst: string) => `quorva.fx-rate-basis.v1.${src}_${dst}`,
  importLastSource: 'quorva.import.last-source.v1',
  legacyBudgetsPrefix: 'quorva:budgets:',
  initialTab: 'quorva:initialTab',
} as const;

export const lastUsedAccountKey = (bookId: string) => `${STORAGE_KEYS.lastUsedAccountPrefix}${bookId}`;
export const legacyBudgetsKey = (bookId: string) => `${STORAGE_KEYS.legacyBudgetsPrefix}${bookId}`;

type StorageName = 'localStorage' | 'sessionStorage';

function pick(name: StorageName): Storage | null {
  try {
    const s = (globalThis as Record<string, unknown>)[name];
    return s ? (s as Storage) : null;
  } catch {
    // Reading the property itself throws where storage is denied.
    return null;
  }
}

export const safeLocal = (): Storage | null => pick('localStorage');
export const safeSession = (): Storage | null => pick('sessionStorage');

export function readKey(storage: Storage | null, key: string): string | null {
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(storage: Storage | null, key: string, value: string): void {
  if (!storage) return;
  try {
    storage.setItem(key, value);
  } catch {
    // Quota or denied storage: the value lives in the database or not at all.
  }
}

export function removeKey(storage: Storage | null, key: string): void {
  if (!storage) return;
  try {
    storage.removeItem(key);
  } catch {
    // Nothing to do: the next reader checks the value anyway.
  }
}

export interface LastUsedAccountStore {
  read(bookId: string): string | null;
  write(bookId: string, accountId: string): void;
}

/** Without a storage given, the web view's local storage is looked up at each call. */
export function createLastUsedAccountStore(storage?: Storage | null): LastUsedAccountStore {
  const s = () => (storage === undefined ? safeLocal() : storage);
  return {
    read: (bookId) => readKey(s(), lastUsedAccountKey(bookId)) || null,
    write: (bookId, accountId) => writeKey(s(), lastUsedAccountKey(bookId), accountId),
  };
}

export const lastUsedAccountStore: LastUsedAccountStore = createLastUsedAccountStore();
