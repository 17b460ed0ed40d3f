// The custom range's popover of the period picker: presets, two dates, the summary and the buttons.
// Its styles are the kit's, which the picker brings.
import { toIsoDate } from '@base/dates';
import { Button } from './button';
import { DateInput } from './dates';
import { useLocale, useTexts, useTranslate } from './i18n/react';
import { cx } from './layers';
import { CUSTOM_PRESETS, customPresetRange, inclusiveDays, rangeLabel } from './period-options';

// Dictionary keys, shown in the interface language.
export const CUSTOM_PERIOD_TEXTS = {
  title: 'picker.period.custom.title',
  from: 'picker.period.custom.from',
  to: 'picker.period.custom.to',
  invalid: 'picker.period.custom.invalid',
  cancel: 'picker.period.custom.cancel',
  apply: 'picker.period.custom.apply',
} as const;

export interface CustomPeriodPopoverProps {
  from: string;
  to: string;
  onChangeFrom: (v: string) => void;
  onChangeTo: (v: string) => void;
  onApply: (from: string, to: string) => void;
  onCancel: () => void;
  today?: Date;
}

/** The body of the custom-range popover: presets, two dates, the summary and the buttons. */
export function CustomPeriodPopover({
  from,
  to,
  onChangeFrom,
  onChangeTo,
  onApply,
  onCancel,
  today,
}: CustomPeriodPopoverProps) {
  const t = useTranslate();
  const { locale } = useLocale();
  const L = useTexts(CUSTOM_PERIOD_TEXTS);
  const now = today ?? new Date();
  const valid = from !== '' && to !== '' && from <= to;
  const days = valid ? inclusiveDays(from, to) : 0;
  return (
    <div className="period-custom" role="dialog" aria-label={L.title}>
      <div className="period-custom__presets">
        {CUSTOM_PRESETS.map((p) => {
          const r = customPresetRange(p.id, now);
          const on = r.from === from && r.to === to;
          return (
            <button
              key={p.id}
              type="button"
              aria-pressed={on}
              className={cx('period-preset', on && 'is-active')}
              onClick={() => {
                onChangeFrom(r.from);
                onChangeTo(r.to);
              }}
            >
              {t(p.label)}
            </button>
          );
        })}
      </div>
      <div className="period-custom__dates">
        <DateInput label={L.from} value={from} max={to || toIsoDate(now)} onChange={onChangeFrom} />
        <DateInput label={L.to} value={to} min={from || undefined} onChange={onChangeTo} />
      </div>
      <div className={cx('period-custom__summary', !valid && 'is-invalid')}>
        {valid
          ? `${rangeLabel(from, to, locale)} · ${t('picker.period.custom.days', { count: days })}`
          : L.invalid}
      </div>
      <div className="period-custom__actions">
        <Button variant="ghost" size="sm" onClick={onCancel}>
          {L.cancel}
        </Button>
        <Button size="sm" disabled={!valid} onClick={() => onApply(from, to)}>
          {L.apply}
        </Button>
      </div>
    </div>
  );
}
