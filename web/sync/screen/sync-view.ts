// The sync screen's reckonings: the status card's phase, the progress panel's step and figures,
// the masked e-mail of the code view and the devices' activity lines.
import { NOT_IN_SNAPSHOT, type SyncProgress } from '../protocol';

export type StatusPhase = 'idle' | 'discovery' | 'backup' | 'syncing' | 'done';

export interface PhaseInputs {
  syncing: boolean;
  discoveryActive: boolean;
  backupActive: boolean;
  lastSyncError: string | null;
}

/** The next phase after the flags changed from `prev` to `next`. */
export function nextPhase(phase: StatusPhase, prev: PhaseInputs, next: PhaseInputs): StatusPhase {
  if (!prev.discoveryActive && next.discoveryActive) return 'discovery';
  if (prev.discoveryActive && !next.discoveryActive) {
    return next.backupActive ? 'backup' : next.syncing ? 'syncing' : 'idle';
  }
  if (!next.discoveryActive) {
    if (!prev.backupActive && next.backupActive) return 'backup';
    if (prev.backupActive && !next.backupActive && next.syncing) return 'syncing';
    if (!next.backupActive) {
      if (!prev.syncing && next.syncing) return 'syncing';
      if (prev.syncing && !next.syncing) return next.lastSyncError ? 'idle' : 'done';
    }
  }
  return phase;
}

/** The animated estimate while no real progress is known. */
export const estimateAt = (elapsedMs: number) => Math.min(0.92, 1 - Math.exp(-elapsedMs / 4000));

export type ProgressStep = 'connect' | 'backup' | 'push' | 'pull';
export const PROGRESS_STEPS: readonly ProgressStep[] = ['connect', 'backup', 'push', 'pull'];

export interface ProgressDetail {
  phase?: 'insert' | 'update' | 'delete';
  current: number;
  total: number;
}

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface ProgressView {
  step: ProgressStep;
  fraction: number;
  percent: number;
  counter: string;
  line: string;
}

export function progressView(
  phase: 'discovery' | 'backup' | 'syncing',
  report: (SyncProgress & { detail?: ProgressDetail }) | null,
  estimate: number,
  t: Translate,
  number: (n: number) => string = String,
): ProgressView {
  let step: ProgressStep;
  if (phase === 'discovery') step = 'connect';
  else if (phase === 'backup') step = 'backup';
  else if (report) step = report.stage === 'push' ? 'push' : 'pull';
  else step = estimate < 0.5 ? 'push' : 'pull';

  let fraction: number;
  if (!report || report.stage === 'pull-snapshot') fraction = estimate;
  else if (report.total <= 0) fraction = 0;
  else if (report.detail && report.detail.total > 0) {
    fraction = (report.current - 1 + report.detail.current / report.detail.total) / report.total;
  } else fraction = report.current / report.total;
  fraction = Math.min(1, Math.max(0, fraction));
  const percent = Math.round(fraction * 100);

  const counter = report?.detail
    ? `${number(report.detail.current)} / ${number(report.detail.total)}`
    : report && report.total > 0
      ? `${number(report.current)} / ${number(report.total)}`
      : `${percent}%`;

  const sub = t(`sync.progress.phase.${step}.sub`);
  let line = sub;
  if (report?.stage === 'pull-fetch' && report.total > 0) {
    line = t('sync.progress.fetch-batch', { current: report.current, total: report.total });
  } else if (report?.stage === 'pull-apply') {
    const label = report.detail?.phase
      ? t(`sync.progress.apply.${report.detail.phase === 'insert' ? 'add' : report.detail.phase}`)
      : t('sync.progress.apply.default');
    const suffix =
      report.total > 1
        ? t('sync.progress.apply.suffix-batch', { current: report.current, total: report.total })
        : '';
    line = t('sync.progress.apply.text', { phaseLabel: label, suffix });
  } else if (report?.stage === 'push') {
    line = t('sync.progress.push', { current: report.current, total: report.total });
  }
  return { step, fraction, percent, counter, line };
}

function maskPart(part: string): string {
  if (part.length <= 1) return part;
  if (part.length === 2) return `${part[0]}*`;
  return `${part[0]}***${part[part.length - 1]}`;
}

/** "anna@example.ru" -> "a***a@e***u". */
export function maskEmail(email: string): string {
  const at = email.lastIndexOf('@');
  if (at < 0) return maskPart(email);
  return `${maskPart(email.slice(0, at))}@${maskPart(email.slice(at + 1))}`;
}

/** One line of an error for a banner: runs of space folded, at most 120 characters. */
export function compactError(text: string): string {
  const one = text.replace(/\s+/g, ' ').trim();
  return one.length > 120 ? `${one.slice(0, 119)}…` : one;
}

export function activityText(lastSeenMs: number, nowMs: number, t: Translate, date: (ms: number) => string) {
  const minutes = Math.floor((nowMs - lastSeenMs) / 60_000);
  if (minutes < 1) return t('sync.devices.active.just-now');
  if (minutes < 60) return t('sync.devices.active.min', { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t('sync.devices.active.hours', { n: hours });
  const days = Math.floor(hours / 24);
  if (days < 30) return t('sync.devices.active.days', { n: days });
  return t('sync.devices.active.date', { date: date(lastSeenMs) });
}

/** Only digits, at most six. */
export const verifyDigits = (text: string) => text.replace(/\D/g, '').slice(0, 6);

/**
 * What the engine keeps of the envelopes that wait, per device: how many in all and whose. The
 * pull cursor's summary, as the sync engine gives it.
 */
export interface HeldSummaryInput {
  waiting: number;
  byDevice: readonly {
    deviceId: string;
    memberId: string | null;
    reason: HeldReason;
    envelopes: number;
    /** clock-ahead: this device's time (ms) from which they may apply. */
    until: number | null;
  }[];
}

/** A clock ahead, not in the storage yet, or waiting behind one of those on the same rows. */
export type HeldReason = 'clock-ahead' | 'missing' | 'behind';

export interface HeldChangesView {
  waiting: number;
  /** One line per person whose changes wait, most waiting first. */
  people: { name: string; envelopes: number; reason: HeldReason; until: number | null }[];
}

const REASON_WEIGHT: Record<HeldReason, number> = { 'clock-ahead': 3, missing: 2, behind: 1 };

/**
 * The people behind the waiting envelopes: a member by its name, else the device's member, else
 * `unknown`; one person's devices and reasons fold into one line, under the reason that holds the
 * rest (a clock ahead before a missing envelope before one waiting behind them).
 */
export function heldChangesView(
  summary: HeldSummaryInput | null | undefined,
  nameOf: (memberId: string | null, deviceId: string) => string | null,
  unknown: string,
): HeldChangesView | null {
  if (!summary || summary.waiting <= 0) return null;
  const byName = new Map<string, HeldChangesView['people'][number]>();
  for (const d of summary.byDevice) {
    const name = nameOf(d.memberId, d.deviceId)?.trim() || unknown;
    const have = byName.get(name);
    if (!have) {
      byName.set(name, { name, envelopes: d.envelopes, reason: d.reason, until: d.until });
      continue;
    }
    have.envelopes += d.envelopes;
    if (REASON_WEIGHT[d.reason] > REASON_WEIGHT[have.reason]) {
      have.reason = d.reason;
      have.until = d.until;
    } else if (d.reason === have.reason && d.until !== null) {
      have.until = have.until === null ? d.until : Math.min(have.until, d.until);
    }
  }
  const people = [...byName.values()].sort((a, b) => b.envelopes - a.envelopes || (a.name < b.name ? -1 : 1));
  return { waiting: summary.waiting, people };
}

/** This device's changes the others did not accept, as the engine notes them. */
export interface RefusedNoteInput {
  at: number;
  changes: number;
  /** "viewer", "removed", "not a member", "membership" or another reason the log gave. */
  reason: string;
}

export type RefusedReason = 'viewer' | 'removed' | 'not-member' | 'membership' | 'not-in-book' | 'other';

/** This device writes the book under a new id since `at`; `changes` of its own went out again. */
export interface RenewedWriterView {
  at: number;
  changes: number;
}

export interface RefusedChangesView {
  changes: number;
  reason: RefusedReason;
  at: number;
}

const REFUSED_REASONS: Record<string, RefusedReason> = {
  viewer: 'viewer',
  removed: 'removed',
  'not a member': 'not-member',
  membership: 'membership',
  [NOT_IN_SNAPSHOT]: 'not-in-book',
};

export function refusedChangesView(note: RefusedNoteInput | null | undefined): RefusedChangesView | null {
  if (!note || !(note.changes > 0)) return null;
  return { changes: note.changes, reason: REFUSED_REASONS[note.reason] ?? 'other', at: note.at };
}
