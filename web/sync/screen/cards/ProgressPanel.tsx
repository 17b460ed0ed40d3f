// A pass under way: its step, counter and bar.

import { cx, useLocaleFormat, useTranslate } from '@ui/index';
import type { SyncProgress } from '../../protocol';
import { PROGRESS_STEPS, progressView } from '../sync-view';

export function ProgressPanel({
  phase,
  report,
  estimate,
}: {
  phase: 'discovery' | 'backup' | 'syncing';
  report: SyncProgress | null;
  estimate: number;
}) {
  const t = useTranslate();
  const { formatNumber } = useLocaleFormat();
  const view = progressView(phase, report, estimate, t, (n) => formatNumber(n));
  const at = PROGRESS_STEPS.indexOf(view.step);
  return (
    <div className="sync-panel" data-testid="sync-progress">
      <div className="sync-progress-head">
        <span className="t-body">{t(`sync.progress.phase.${view.step}.label`)}</span>
        <span className="t-small t-num">{view.counter}</span>
      </div>
      <div
        className="sync-bar"
        role="progressbar"
        aria-valuenow={view.percent}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        <span style={{ width: `${view.percent}%` }} />
      </div>
      <span className="t-small sync-muted">{view.line}</span>
      <div className="sync-steps">
        {PROGRESS_STEPS.map((s, i) => (
          <span
            key={s}
            className={cx('sync-step', i < at && 'is-done', i === at && 'is-now')}
            title={t(`sync.progress.phase.${s}.label`)}
          />
        ))}
      </div>
    </div>
  );
}
