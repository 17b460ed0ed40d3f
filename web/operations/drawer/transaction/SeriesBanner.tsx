// The banner over an operation a series made: its schedule, and while the series runs, skip and stop.
import { Icon, useLocale, useTranslate } from '@ui/index';
import type { RecurrenceInstance } from '../model';
import { summarizeRecurrence } from '../recurrence-schedule';

export const TX_TEXTS = {
  recurringFallback: 'Повторяющаяся операция',
} as const;

export function SeriesBanner({
  instance,
  busy,
  onAux,
}: {
  instance: RecurrenceInstance;
  busy: boolean;
  onAux: (which: 'skip' | 'stop') => void;
}) {
  const t = useTranslate();
  const { locale } = useLocale();
  const summary = summarizeRecurrence(instance.schedule, t, locale);
  return (
    <div className="tx-card" data-testid="series-banner">
      <Icon name="repeat" size={16} />
      <span>
        <strong>{t('tx-recur.banner.instance.title')}</strong> ·{' '}
        {summary.head ? `${summary.head}, ${summary.tail}` : TX_TEXTS.recurringFallback} ·{' '}
        {t('tx-recur.sum.auto')}
      </span>
      {instance.active ? (
        <span className="tx-card__links">
          <button type="button" className="ops-link" disabled={busy} onClick={() => onAux('skip')}>
            {t('tx-recur.action.skip')}
          </button>
          <button type="button" className="ops-link" disabled={busy} onClick={() => onAux('stop')}>
            {t('tx-recur.action.stop')}
          </button>
        </span>
      ) : null}
    </div>
  );
}
