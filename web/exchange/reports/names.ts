// The default file name of a report, shared by the dialog and the engine.
import type { ReportPeriod } from './catalog';

const pad2 = (n: number) => (n < 10 ? `0${n}` : String(n));
const ymd = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}`;
};

/** "quorva_<id>_<start>_<end>_<YYYYMMDD_HHMM of the generation>", all local dates. */
export function buildDefaultReportBaseName(reportId: string, period: ReportPeriod, nowMs: number): string {
  const d = new Date(nowMs);
  return `quorva_${reportId}_${ymd(period.fromAt)}_${ymd(period.toAt)}_${ymd(nowMs)}_${pad2(d.getHours())}${pad2(d.getMinutes())}`;
}
