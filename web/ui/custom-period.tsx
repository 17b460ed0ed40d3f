// The custom range's popover of the period picker: presets, two dates, the summary and the buttons.
// Its styles are the kit's, which the picker brings.
import { toIsoDate } from '@base/dates';
import { Button } from './button';
import { DateInput } from './dates';
import { cx } from './layers';
import { CUSTOM_PRESETS, customPresetRange, daysWord, inclusiveDays, rangeLabel } from './period-options';

export const CUSTOM_PERIOD_TEXTS = {
  title: 'Произвольный период',
  from: 'С',
  to: 'по',
  invalid: 'Выберите корректный диапазон',
  cancel: 'Отмена',
  apply: 'Применить',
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
  const now = today ?? new Date();
  const valid = from !== '' && to !== '' && from <= to;
  const days = valid ? inclusiveDays(from, to) : 0;
  return (
    <div className="period-custom" role="dialog" aria-label={CUSTOM_PERIOD_TEXTS.title}>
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
              {p.label}
            </button>
          );
        })}
      </div>
      <div className="period-custom__dates">
        <DateInput
          label={CUSTOM_PERIOD_TEXTS.from}
          value={from}
          max={to || toIsoDate(now)}
          onChange={onChangeFrom}
        />
        <DateInput label={CUSTOM_PERIOD_TEXTS.to} value={to} min={from || undefined} onChange={onChangeTo} />
      </div>
      <div className={cx('period-custom__summary', !valid && 'is-invalid')}>
        {valid ? `${rangeLabel(from, to)} · ${days} ${daysWord(days)}` : CUSTOM_PERIOD_TEXTS.invalid}
      </div>
      <div className="period-custom__actions">
        <Button variant="ghost" size="sm" onClick={onCancel}>
          {CUSTOM_PERIOD_TEXTS.cancel}
        </Button>
        <Button size="sm" disabled={!valid} onClick={() => onApply(from, to)}>
          {CUSTOM_PERIOD_TEXTS.apply}
        </Button>
      </div>
    </div>
  );
}
