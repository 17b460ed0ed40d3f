import type { SnapshotListEntry } from '@exchange/backup/names';
import { enSettings } from '@ui/i18n/dict/en/settings';
import { ruSettings } from '@ui/i18n/dict/ru/settings';
import { describe, expect, it } from 'vitest';
import {
  autobackupSummary,
  BACKUPS_PAGE_SIZE,
  backupStats,
  buildSnapshotRows,
  clampPage,
  groupSnapshotsByDay,
  relativeBackupTime,
  rowTime,
} from './backup-rows';

const RU: Record<string, string> = {
  'settings.backups.autobackup.fallback': 'FALLBACK',
  'settings.backups.autobackup.empty': 'EMPTY',
  'settings.backups.autobackup.onSync': 'при синхронизации',
  'settings.backups.autobackup.onImport': 'перед импортом',
  'settings.backups.autobackup.onImportRollback': 'при откате импорта',
  'settings.backups.autobackup.everyN': 'каждые {{count}} операций',
  'settings.backups.autobackup.retainDays': 'чистить старше {{count}} дней',
};
const fill = (text: string, v?: Record<string, unknown>) =>
  text.replace(/\{\{(\w+)\}\}/g, (_m, k) => String(v?.[k]));
const t = (key: string, v?: Record<string, unknown>) => fill(RU[key] ?? ruSettings[key] ?? key, v);
const en = (key: string, v?: Record<string, unknown>) => fill(enSettings[key] ?? key, v);

// Noon of 15 June 2025, local time.
const NOW = new Date(2025, 5, 15, 12, 0).getTime();
const daysAgo = (days: number, hour = 10) => new Date(2025, 5, 15 - days, hour, 30).getTime();

const entry = (
  id: string,
  createdAt: number,
  kind: SnapshotListEntry['kind'] = 'manual',
  byteSize = 100,
) => ({
  id,
  bookId: '0190a000-0000-7000-8000-000000000001',
  createdAt,
  kind,
  byteSize,
});

describe('backup rows', () => {
  it('marks a row current only when the restore marker names it', () => {
    const list = [entry('new', daysAgo(0)), entry('old', daysAgo(1))];
    const none = buildSnapshotRows(list, null, 0, t);
    expect(none.map((r) => r.isCurrent)).toEqual([false, false]);
    expect(none[0]?.badge).toEqual({ tone: 'neutral', label: 'ручной' });
    const marked = buildSnapshotRows(list, 'old', 0, t);
    expect(marked.map((r) => r.isCurrent)).toEqual([false, true]);
    expect(marked[1]?.badge).toEqual({ tone: 'brand', label: 'сейчас' });
    // With its badge taken by the mark, a manual backup still says what it is.
    expect(marked.map((r) => r.description)).toEqual(['', 'ручной']);
    // A marker naming a backup no longer listed makes no row current.
    expect(buildSnapshotRows(list, 'gone', 0, t).some((r) => r.isCurrent)).toBe(false);
  });

  it.each([
    ['every-n-ops', 50, 'каждые N операций', '50 оп.', 'neutral'],
    ['every-n-ops', 0, 'каждые N операций', 'N оп.', 'neutral'],
    ['sync', 0, 'после синхронизации', 'синхр.', 'info'],
    ['import', 0, 'перед импортом', 'импорт', 'warn'],
    ['pre-migration', 0, 'перед миграцией', 'миграция', 'warn'],
    ['pre-sync', 0, 'перед синхронизацией', 'до синхр.', 'neutral'],
    // Each kind says what it is once: no "ручной ручной", no rollback read as a migration.
    ['manual', 0, '', 'ручной', 'neutral'],
    ['pre-rollback', 0, 'перед откатом импорта', 'откат', 'warn'],
  ] as const)('%s with every-N %d: %s, badge %s', (kind, n, description, label, tone) => {
    const [row] = buildSnapshotRows([entry('a', NOW, kind)], null, n, t);
    expect(row?.description).toBe(description);
    expect(row?.badge).toEqual({ label, tone });
  });

  it('adds a non-blank note to the description', () => {
    const rows = buildSnapshotRows(
      [
        { ...entry('a', NOW), note: 'до переезда' },
        { ...entry('b', NOW), note: '  ' },
      ],
      null,
      0,
      t,
    );
    expect(rows.map((r) => r.description)).toEqual(['до переезда', '']);
  });

  it('25 backups make 3 pages; the first holds the 10 newest in day groups', () => {
    const list = Array.from({ length: 25 }, (_, i) => entry(`s${i}`, NOW - i * 5 * 3_600_000));
    const rows = buildSnapshotRows(list, null, 0, t);
    expect(Math.ceil(rows.length / BACKUPS_PAGE_SIZE)).toBe(3);
    const first = rows.slice(0, BACKUPS_PAGE_SIZE);
    const groups = groupSnapshotsByDay(first, NOW, t);
    expect(groups.flatMap((g) => g.rows.map((r) => r.snapshot.id))).toEqual(first.map((r) => r.snapshot.id));
    expect(groups[0]?.label).toBe('Сегодня');
    expect(groups[1]?.label).toBe('Вчера');
    expect(clampPage(3, 25)).toBe(3);
    expect(clampPage(3, 12)).toBe(2);
    expect(clampPage(5, 0)).toBe(1);
  });

  it.each([
    [0, 'today', 'Сегодня'],
    [1, 'yesterday', 'Вчера'],
    [3, 'day-', '12 июня'],
    [6, 'day-', '9 июня'],
    [7, 'last-week', 'На прошлой неделе'],
    [29, 'last-week', 'На прошлой неделе'],
    [30, 'older', 'Раньше'],
  ])('a backup %d days ago falls into %s', (days, key, label) => {
    // Just after midnight, so "days ago" is by calendar day and not by 24-hour steps.
    const [group] = groupSnapshotsByDay(
      buildSnapshotRows([entry('a', daysAgo(days, 23))], null, 0, t),
      new Date(2025, 5, 15, 0, 30).getTime(),
      t,
    );
    expect(group?.key.startsWith(key)).toBe(true);
    expect(group?.label).toBe(label);
  });

  it('orders groups today, yesterday, days newest first, last week, older', () => {
    const rows = buildSnapshotRows(
      [40, 10, 5, 2, 1, 0].map((d) => entry(`d${d}`, daysAgo(d))),
      null,
      0,
      t,
    );
    expect(groupSnapshotsByDay(rows, NOW, t).map((g) => g.label)).toEqual([
      'Сегодня',
      'Вчера',
      '13 июня',
      '10 июня',
      'На прошлой неделе',
      'Раньше',
    ]);
  });
});

describe('backup figures', () => {
  it('counts the last 30 days and finds the newest', () => {
    const list = [entry('a', daysAgo(31)), entry('b', daysAgo(2)), entry('c', daysAgo(0))];
    const stats = backupStats(list, 1234, NOW);
    expect(stats.recentCount).toBe(2);
    expect(stats.newest?.id).toBe('c');
  });

  it.each([
    [NOW - 30_000, 'только что'],
    [NOW - 5 * 60_000, '5 мин назад'],
    [NOW - 3 * 3_600_000, '3 ч назад'],
    [daysAgo(3), '12 июн'],
    [new Date(2025, 0, 5).getTime(), 'январь 2025'],
  ])('relative time of %d is %s', (at, text) => {
    expect(relativeBackupTime(at, NOW, t)).toBe(text);
  });

  it('a row time is day, short month and HH:MM', () => {
    expect(rowTime(new Date(2025, 5, 3, 9, 5).getTime())).toBe('3 июн · 09:05');
  });

  it('speaks English in the English window: times, groups and badges', () => {
    expect(rowTime(new Date(2025, 5, 3, 9, 5).getTime(), 'en')).toBe('Jun 3 · 09:05');
    expect(
      [NOW - 30_000, NOW - 5 * 60_000, NOW - 3 * 3_600_000, daysAgo(3), new Date(2025, 0, 5).getTime()].map(
        (at) => relativeBackupTime(at, NOW, en, 'en'),
      ),
    ).toEqual(['just now', '5 min ago', '3 h ago', 'Jun 12', 'January 2025']);
    const rows = buildSnapshotRows(
      [40, 10, 5, 1, 0].map((d, i) => entry(`d${d}`, daysAgo(d), i ? 'import' : 'every-n-ops')),
      'd0',
      50,
      en,
    );
    expect(groupSnapshotsByDay(rows, NOW, en, 'en').map((g) => g.label)).toEqual([
      'Today',
      'Yesterday',
      'June 10',
      'Last week',
      'Earlier',
    ]);
    expect(rows.map((r) => [r.description, r.badge.label])).toEqual([
      ['every N operations', '50 ops'],
      ['before import', 'import'],
      ['before import', 'import'],
      ['before import', 'import'],
      ['before import', 'now'],
    ]);
  });
});

describe('automatic backup summary', () => {
  it('the defaults read three parts with a capital first letter; before-sync is not one of them', () => {
    expect(
      autobackupSummary(
        {
          beforeSync: true,
          onSync: false,
          onImport: true,
          onImportRollback: true,
          everyNOps: 0,
          retainDays: 30,
        },
        t,
      ),
    ).toBe('Перед импортом · при откате импорта · чистить старше 30 дней');
  });

  it('names every part in order, or says none is chosen, or that there are no settings', () => {
    expect(
      autobackupSummary(
        {
          beforeSync: false,
          onSync: true,
          onImport: false,
          onImportRollback: false,
          everyNOps: 50,
          retainDays: 0,
        },
        t,
      ),
    ).toBe('При синхронизации · каждые 50 операций');
    expect(
      autobackupSummary(
        {
          beforeSync: true,
          onSync: false,
          onImport: false,
          onImportRollback: false,
          everyNOps: 0,
          retainDays: 0,
        },
        t,
      ),
    ).toBe('EMPTY');
    expect(autobackupSummary(null, t)).toBe('FALLBACK');
  });
});
