// The backups tab's figures and list: rows with their descriptions and badges, sizes, relative
// times, day groups and the summary of the automatic-backup settings.

import type { SnapshotListEntry } from '@base/backup-names';
import { dayMonthIn, dayMonthShortIn, monthShortLabel, monthWordIn } from '@base/dates';
import type { AutobackupSettings } from '@repositories/autobackup';
import type { BadgeTone } from '@ui/controls';

export const BACKUPS_PAGE_SIZE = 10;
export const RECENT_WINDOW_MS = 2_592_000_000;

interface KindText {
  /** The dictionary key of the row's description, or none where the badge alone names the kind. */
  description: string | null;
  badge: string;
  tone: BadgeTone;
}

const KIND_TEXTS: Record<string, KindText> = {
  // The badge alone names a manual backup: the same word twice read as a stutter.
  manual: { description: null, badge: 'settings.backups.row.badge.manual', tone: 'neutral' },
  'pre-sync': {
    description: 'settings.backups.kind.preSync',
    badge: 'settings.backups.row.badge.preSync',
    tone: 'neutral',
  },
  sync: { description: 'settings.backups.kind.sync', badge: 'settings.backups.row.badge.sync', tone: 'info' },
  import: {
    description: 'settings.backups.kind.import',
    badge: 'settings.backups.row.badge.import',
    tone: 'warn',
  },
  'every-n-ops': { description: 'settings.backups.row.everyNOps', badge: '', tone: 'neutral' },
  'pre-migration': {
    description: 'settings.backups.kind.preMigration',
    badge: 'settings.backups.row.badge.preMigration',
    tone: 'warn',
  },
  'pre-rollback': {
    description: 'settings.backups.kind.preRollback',
    badge: 'settings.backups.row.badge.preRollback',
    tone: 'warn',
  },
};

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The dictionary key of a kind's text in the figure of the newest backup. */
export const NEWEST_KIND_KEY: Record<string, string> = {
  'pre-migration': 'settings.backups.kind.preMigration',
  'pre-sync': 'settings.backups.kind.preSync',
  sync: 'settings.backups.kind.sync',
  import: 'settings.backups.kind.import',
  'every-n-ops': 'settings.backups.kind.everyNOps',
  'pre-rollback': 'settings.backups.kind.preRollback',
};
export const newestKindKey = (kind: string): string =>
  NEWEST_KIND_KEY[kind] ?? 'settings.backups.kind.manual';

export interface SnapshotRow {
  snapshot: SnapshotListEntry & { note?: string | null };
  description: string;
  badge: { tone: BadgeTone; label: string };
  isCurrent: boolean;
}

/**
 * The list's rows. A row is the current one only when the restore marker names it: the newest
 * backup is the one a user most often needs after damaging a book, so it stays restorable.
 */
export function buildSnapshotRows(
  snapshots: readonly (SnapshotListEntry & { note?: string | null })[],
  currentId: string | null,
  everyNOps: number,
  t: Translate,
): SnapshotRow[] {
  return snapshots.map((snapshot) => {
    const text = KIND_TEXTS[snapshot.kind];
    const isCurrent = currentId !== null && snapshot.id === currentId;
    const note = snapshot.note?.trim();
    // The current mark takes the badge's place, so a kind named by its badge alone names itself
    // in the description then.
    const described = text?.description ?? (isCurrent && text?.badge ? text.badge : null);
    const kindText = text ? (described ? t(described) : '') : snapshot.kind;
    const description = [kindText, note].filter((p) => !!p).join(' · ');
    const label =
      snapshot.kind === 'every-n-ops'
        ? everyNOps > 0
          ? t('settings.backups.row.badge.everyN', { count: everyNOps })
          : t('settings.backups.row.badge.everyNUnset')
        : text
          ? t(text.badge)
          : snapshot.kind;
    return {
      snapshot,
      description,
      badge: isCurrent
        ? { tone: 'brand', label: t('settings.backups.row.badge.current') }
        : { tone: text?.tone ?? 'neutral', label },
      isCurrent,
    };
  });
}

export interface BackupStats {
  recentCount: number;
  newest: SnapshotListEntry | null;
  totalBytes: number;
}

export function backupStats(
  snapshots: readonly SnapshotListEntry[],
  totalBytes: number,
  now: number,
): BackupStats {
  let newest: SnapshotListEntry | null = null;
  let recentCount = 0;
  for (const s of snapshots) {
    if (now - s.createdAt <= RECENT_WINDOW_MS) recentCount++;
    if (!newest || s.createdAt > newest.createdAt) newest = s;
  }
  return { recentCount, newest, totalBytes };
}

const pad2 = (n: number) => String(n).padStart(2, '0');
// Russian writes the short month as its list has it ("17 май"); any other language takes its own.
const dayShortMonth = (d: Date, locale: string) =>
  locale === 'ru' ? `${d.getDate()} ${monthShortLabel(d)}` : dayMonthShortIn(d, locale);

export function relativeBackupTime(at: number, now: number, t: Translate, locale = 'ru'): string {
  const ago = now - at;
  if (ago < 60_000) return t('settings.backups.ago.now');
  if (ago < 3_600_000) return t('settings.backups.ago.minutes', { count: Math.floor(ago / 60_000) });
  if (ago < 86_400_000) return t('settings.backups.ago.hours', { count: Math.floor(ago / 3_600_000) });
  const d = new Date(at);
  if (ago < RECENT_WINDOW_MS) return dayShortMonth(d, locale);
  return `${monthWordIn(d, locale)} ${d.getFullYear()}`;
}

export function rowTime(at: number, locale = 'ru'): string {
  const d = new Date(at);
  return `${dayShortMonth(d, locale)} · ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export interface SnapshotGroup<T> {
  key: string;
  label: string;
  rows: T[];
}

const dayStart = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
/** Whole calendar days between two local days (a day of 23 or 25 hours counts as one). */
const daysBetween = (later: number, earlier: number) => {
  const a = new Date(later);
  const b = new Date(earlier);
  return Math.round(
    (Date.UTC(a.getFullYear(), a.getMonth(), a.getDate()) -
      Date.UTC(b.getFullYear(), b.getMonth(), b.getDate())) /
      86_400_000,
  );
};

/** Rows by the local calendar day of creation: today, yesterday, each of the days before, then wider. */
export function groupSnapshotsByDay<T extends { snapshot: { createdAt: number } }>(
  rows: readonly T[],
  now: number,
  t: Translate,
  locale = 'ru',
): SnapshotGroup<T>[] {
  const groups = new Map<string, SnapshotGroup<T> & { order: number }>();
  for (const row of rows) {
    const at = row.snapshot.createdAt;
    const days = Math.max(0, daysBetween(now, at));
    let key: string;
    let label: string;
    let order: number;
    if (days === 0) [key, label, order] = ['today', t('settings.backups.group.today'), 0];
    else if (days === 1) [key, label, order] = ['yesterday', t('settings.backups.group.yesterday'), 1];
    else if (days <= 6) {
      const start = dayStart(at);
      key = `day-${start}`;
      label = dayMonthIn(at, locale);
      order = 2 + days;
    } else if (days <= 29) [key, label, order] = ['last-week', t('settings.backups.group.lastWeek'), 10];
    else [key, label, order] = ['older', t('settings.backups.group.older'), 11];
    const group = groups.get(key) ?? { key, label, rows: [], order };
    group.rows.push(row);
    groups.set(key, group);
  }
  return [...groups.values()]
    .sort((a, b) => a.order - b.order)
    .map(({ key, label, rows: r }) => ({ key, label, rows: r }));
}

/** The page within the page count, so a shrinking list never leaves an empty page shown. */
export const clampPage = (page: number, rowCount: number): number =>
  Math.min(Math.max(1, page), Math.max(1, Math.ceil(rowCount / BACKUPS_PAGE_SIZE)));

/** The automatic-backup box's text; the before-sync flag is not part of it. */
export function autobackupSummary(settings: AutobackupSettings | null, t: Translate): string {
  if (!settings) return t('settings.backups.autobackup.fallback');
  const parts: string[] = [];
  if (settings.onSync) parts.push(t('settings.backups.autobackup.onSync'));
  if (settings.onImport) parts.push(t('settings.backups.autobackup.onImport'));
  if (settings.onImportRollback) parts.push(t('settings.backups.autobackup.onImportRollback'));
  if (settings.everyNOps > 0)
    parts.push(t('settings.backups.autobackup.everyN', { count: settings.everyNOps }));
  if (settings.retainDays > 0)
    parts.push(t('settings.backups.autobackup.retainDays', { count: settings.retainDays }));
  if (parts.length === 0) return t('settings.backups.autobackup.empty');
  const text = parts.join(' · ');
  return text.charAt(0).toLocaleUpperCase('ru') + text.slice(1);
}
