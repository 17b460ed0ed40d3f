// The sync screen's reckonings: the status card's phase, the progress panel's step and figures,
// the masked e-mail of the code view and the devices' activity lines.
import type { SyncProgress } from '../protocol';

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
