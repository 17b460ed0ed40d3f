// Which operations of a series a save or a delete reaches: this one, this and the later ones, or all.
import { MONTH_GENITIVE_RU } from '@base/months';
import { Button, Modal, Radio, useTranslate } from '@ui/index';
import { useState } from 'react';

export type SeriesScope = 'single' | 'future' | 'series';

export interface SeriesScopeDialogProps {
  action: 'save' | 'delete';
  name: string;
  occurredAtMs: number;
  busy?: boolean;
  onCancel: () => void;
  onPick: (scope: SeriesScope) => void;
}

export function SeriesScopeDialog({
  action,
  name,
  occurredAtMs,
  busy,
  onCancel,
  onPick,
}: SeriesScopeDialogProps) {
  const t = useTranslate();
  const [scope, setScope] = useState<SeriesScope>(action === 'save' ? 'future' : 'single');
  const d = new Date(occurredAtMs);
  const date = `${d.getDate()} ${MONTH_GENITIVE_RU[d.getMonth()]}`;
  const trimmed = name.trim();
  const subtitle = trimmed
    ? t(`tx-recur.scope.subtitle.${action}`, { name: trimmed })
    : t(`tx-recur.scope.subtitleAnon.${action}`);
  const seriesTitle = t(`tx-recur.scope.opt.series.title.${action}`);
  return (
    <Modal
      title={t(`tx-recur.scope.title.${action}`)}
      icon={action === 'save' ? 'sync' : 'alert'}
      tone={action === 'delete' ? 'destructive' : 'default'}
      subtitle={subtitle}
      size="sm"
      elevated
      closeOnEsc={!busy}
      onClose={busy ? undefined : onCancel}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel} disabled={busy}>
            {t('tx-drawer.action.cancel')}
          </Button>
          <Button
            variant={action === 'delete' ? 'destructive' : 'primary'}
            icon={action === 'save' ? 'check' : 'trash'}
            loading={busy}
            onClick={() => onPick(scope)}
            data-testid="scope-confirm"
          >
            {t(`tx-recur.scope.confirm.${action}`)}
          </Button>
        </>
      }
    >
      <div className="tx-scope" data-testid="series-scope">
        {(['single', 'future', 'series'] as const).map((s) => (
          <Radio
            key={s}
            name="series-scope"
            checked={scope === s}
            disabled={busy}
            onClick={() => setScope(s)}
            label={
              <>
                {s === 'series' ? seriesTitle : t(`tx-recur.scope.opt.${s}.title`)}
                {s === 'series' ? (
                  <span className="tx-scope__warn"> · {t('tx-recur.scope.warn.history')}</span>
                ) : null}
              </>
            }
            hint={t(`tx-recur.scope.opt.${s}.desc.${action}`, { date })}
          />
        ))}
      </div>
    </Modal>
  );
}
