// The web view's storage may be missing, full or refused; callers get the default instead of a throw.

export interface SafeStorage {
  get(key: string): string | null;
  set(key: string, value: string): boolean;
  remove(key: string): void;
  /** The stored JSON when it parses and passes `accept`, else the fallback. */
  getJson<T>(key: string, fallback: T, accept?: (v: unknown) => v is T): T;
  setJson(key: string, value: unknown): boolean;
}

export function createSafeStorage(open: () => Storage | null | undefined): SafeStorage {
  const store = () => {
    try {
      return open() ?? null;
    } catch {
      return null;
    }
  };
  const api: SafeStorage = {
    get(key) {
      try {
        return store()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        const s = store();
        if (!s) return false;
        s.setItem(key, value);
        return true;
      } catch {
        return false;
      }
    },
    remove(key) {
      try {
        store()?.removeItem(key);
      } catch {
        // nothing to undo
      }
    },
    getJson<T>(key: string, fallback: T, accept?: (v: unknown) => v is T): T {
      const raw = api.get(key);
      if (raw === null) return fallback;
      try {
        const v: unknown = JSON.parse(raw);
        if (accept) return accept(v) ? v : fallback;
        return v as T;
      } catch {
        return fallback;
      }
    },
    setJson(key, value) {
      let text: string;
      try {
        text = JSON.stringify(value);
      } catch {
        return false;
      }
      return api.set(key, text);
    },
  };
  return api;
}

export const safeLocalStorage: SafeStorage = createSafeStorage(() => globalThis.localStorage);
export const safeSessionStorage: SafeStorage = createSafeStorage(() => globalThis.sessionStorage);
