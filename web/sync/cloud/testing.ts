// Test helpers of the cloud passes: the App's sync fields in a store of their own.
import type { CloudSyncFields, CloudSyncState } from './orchestrator';

export function stateStore(): CloudSyncState {
  let s: CloudSyncFields = {
    cloudConnection: null,
    cloudSession: null,
    cloudLastEmail: null,
    syncStatus: { kind: 'disconnected' },
    lastSyncAt: null,
    syncProgress: null,
    sessionExpired: false,
    disconnectedNotice: false,
    failedPullCount: 0,
    failedPullFirstError: null,
    backupActive: false,
    discoveryActive: false,
    booksVersion: 0,
  };
  const listeners = new Set<() => void>();
  return {
    get: () => s,
    set(patch) {
      s = { ...s, ...(typeof patch === 'function' ? patch(s) : patch) };
      for (const l of listeners) l();
    },
    subscribe(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}
