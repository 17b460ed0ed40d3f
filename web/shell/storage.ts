// Every key the application keeps in the web view's storage. Storage holds only preferences,
// mirrors and caches: it is read and written through the kit's never-throwing wrapper, so a
// failing read is "absent" and a failing write is skipped.
import { createSafeStorage, type SafeStorage, safeLocalStorage } from '@ui/storage';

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
  firstScreen: 'quorva.first-screen.v1',
} as const;

export const lastUsedAccountKey = (bookId: string) => `${STORAGE_KEYS.lastUsedAccountPrefix}${bookId}`;
export const legacyBudgetsKey = (bookId: string) => `${STORAGE_KEYS.legacyBudgetsPrefix}${bookId}`;

/** A test's or a tool's storage object behind the same never-throwing wrapper. */
export const wrapStorage = (storage: Storage | null | undefined): SafeStorage =>
  createSafeStorage(() => storage);

export interface LastUsedAccountStore {
  read(bookId: string): string | null;
  write(bookId: string, accountId: string): void;
}

export function createLastUsedAccountStore(storage: SafeStorage = safeLocalStorage): LastUsedAccountStore {
  return {
    read: (bookId) => storage.get(lastUsedAccountKey(bookId)) || null,
    write: (bookId, accountId) => {
      storage.set(lastUsedAccountKey(bookId), accountId);
    },
  };
}

export const lastUsedAccountStore: LastUsedAccountStore = createLastUsedAccountStore();
