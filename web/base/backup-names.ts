// Backup files and their names: book id, creation time and kind are all in the name, so the
// folder itself is the index.

export const SNAPSHOT_KINDS = [
  'manual',
  'pre-sync',
  'sync',
  'import',
  'pre-migration',
  'every-n-ops',
  'pre-rollback',
] as const;
export type SnapshotKind = (typeof SNAPSHOT_KINDS)[number];

/** Kinds that fire by themselves and so are coalesced and de-duplicated. */
export const AUTOMATIC_KINDS: ReadonlySet<SnapshotKind> = new Set(['pre-sync', 'sync', 'every-n-ops']);
export const isAutomaticKind = (kind: SnapshotKind): boolean => AUTOMATIC_KINDS.has(kind);

/** Kinds earlier versions wrote; they read as manual backups. */
const LEGACY_KINDS = ['daily', 'weekly', 'monthly'] as const;

export const AUTOBACKUP_COALESCE_WINDOW_MS = 900_000;
export const SNAPSHOT_HARD_COUNT_CAP = 50;
export const DAY_MS = 86_400_000;
export const HOUR_MS = 3_600_000;

export const SNAPSHOT_SUFFIX = '.snap.enc';
export const SNAPSHOTS_FOLDER = 'snapshots';

const NAME = new RegExp(
  `^([0-9a-f-]{36})__(\\d{13})__(${[...LEGACY_KINDS, ...SNAPSHOT_KINDS].join('|')})\\.snap\\.enc$`,
);

export interface SnapshotName {
  bookId: string;
  createdAt: number;
  kind: SnapshotKind;
}

export interface SnapshotListEntry extends SnapshotName {
  /** The file name. */
  id: string;
  byteSize: number;
}

export function snapshotFileName({ bookId, createdAt, kind }: SnapshotName): string {
  if (!/^[0-9a-f-]{36}$/.test(bookId)) throw new Error(`snapshotFileName: not a book id: ${bookId}`);
  if (!(SNAPSHOT_KINDS as readonly string[]).includes(kind))
    throw new Error(`snapshotFileName: not a kind: ${kind}`);
  if (!Number.isSafeInteger(createdAt) || createdAt < 0 || createdAt > 9_999_999_999_999) {
    throw new Error(`snapshotFileName: not a time: ${createdAt}`);
  }
  return `${bookId}__${String(createdAt).padStart(13, '0')}__${kind}${SNAPSHOT_SUFFIX}`;
}

export function parseSnapshotFileName(name: string): SnapshotName | null {
  const m = NAME.exec(name);
  if (!m) return null;
  const raw = m[3] as string;
  const kind = (LEGACY_KINDS as readonly string[]).includes(raw) ? 'manual' : (raw as SnapshotKind);
  return { bookId: m[1] as string, createdAt: Number(m[2]), kind };
}
