// The web view's local and session storage hold the application's preferences, mirrors and
// caches beside whatever else shares the origin; this rule tells the application's keys apart.

export function isAppStorageKey(key: string): boolean {
  return (
    key.startsWith('quorva:') || key.startsWith('quorva.') || key === 'app.theme' || key === 'app.language'
  );
}

type KeyedStorage = Pick<Storage, 'length' | 'key' | 'removeItem'>;

/** Removes every application key of the storage and answers the removed keys. */
export function clearAppStorageKeys(storage: KeyedStorage | null | undefined): string[] {
  if (!storage) return [];
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && isAppStorageKey(key)) keys.push(key);
  }
  // Collected first: removing while walking the indexes would skip keys.
  for (const key of keys) storage.removeItem(key);
  return keys;
}
