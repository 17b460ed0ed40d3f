// Where the updater stands, as the about tab's card shows it and the root keeps it.
export type UpdateStatus =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'available'; info: { latestVersion?: string; [k: string]: unknown } }
  | { kind: 'up-to-date'; checkedAt: number }
  | { kind: 'installing'; latestVersion: string | null }
  | { kind: 'installed'; version: string }
  | { kind: 'error'; message: string };
