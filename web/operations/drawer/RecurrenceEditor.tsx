// The drawer's repeat control: the presets, and the panel for a rule of its own with the next dates.
import { MONTH_GENITIVE_RU } from '@base/months';
import { nextOccurrences, type RecurrenceSchedule, WEEKDAYS } from '@base/recurrence';
import { cx, DateInput, NumberStepper, SegmentedControl, Select, useLocale, useTranslate } from '@ui/index';
import { useEffect, useState } from 'react';
import {
  followAnchor,
  isSimpleSchedule,
  type Kind,
  presetSchedule,
  toggleWeekday,
  withEnd,
  withFrequency,
} from './recurrence-schedule';

export interface RecurrenceEditorProps {
  value: RecurrenceSchedule | null;
  onChange: (s: RecurrenceSchedule | null) => void;
  anchorMs: number;
  disabled?: boolean;
}

type Preset = 'off' | Kind | 'custom';

export function RecurrenceEditor({ value, onChange, anchorMs, disabled }: RecurrenceEditorProps) {
  const t = useTranslate();
  const { locale } = useLocale();
  const [panel, setPanel] = useState(() => !!value && !isSimpleSchedule(value));
  // The rule follows the drawer's date.
  useEffect(() => {
    if (value && new Date(value.anchor).getTime() !== anchorMs) onChange(followAnchor(value, anchorMs));
  }, [anchorMs, value, onChange]);
  const preset: Preset = !value ? 'off' : panel || !isSimpleSchedule(value) ? 'custom' : value.kind;
  const options: { value: Preset; label: string }[] = [
    { value: 'off', label: t('tx-recur.preset.off') },
    { value: 'daily', label: t('tx-recur.preset.daily') },
    { value: 'weekly', label: t('tx-recur.preset.weekly') },
    { value: 'monthly', label: t('tx-recur.preset.monthly') },
    { value: 'yearly', label: t('tx-recur.preset.yearly') },
    { value: 'custom', label: t('tx-recur.preset.custom') },
  ];
  const pick = (p: Preset) => {
    if (p === 'off') {
      onChange(null);
      setPanel(false);
    } else if (p === 'custom') {
      if (!value) onChange(presetSchedule('monthly', anchorMs));
      setPanel(true);
    } else {
      onChange(presetSchedule(p, anchorMs));
      setPanel(false);
    }
  };
  const previews = value
    ? nextOccurrences({ ...value, anchor: new Date(anchorMs).toISOString() }, anchorMs, 4)
    : [];
  // The schedule's days are UTC calendar days, in the interface language.
  const dayMonth = (ms: number) =>
    locale === 'ru'
      ? `${new Date(ms).getUTCDate()} ${MONTH_GENITIVE_RU[new Date(ms).getUTCMonth()]}`
      : new Intl.DateTimeFormat(locale === 'en' ? 'en-US' : locale, {
          day: 'numeric',
          month: 'long',
          timeZone: 'UTC',
        }).format(ms);
  const endMode = value?.end?.mode ?? 'never';
  return (
    <div className="tx-recur" data-testid="recurrence-editor">
      <div className="tx-recur__row">
        <Select<Preset>
          label={t('tx-recur.label')}
          value={preset}
          options={options}
          onChange={pick}
          disabled={disabled}
          size="sm"
        />
        {value && !panel ? (
          <button type="button" className="ops-link" onClick={() => setPanel(true)} disabled={disabled}>
            {t('tx-recur.tune')}
          </button>
        ) : null}
      </div>
      {value && panel ? (
        <div className="tx-recur__panel">
          <SegmentedControl<Kind>
            size="sm"
            value={value.kind}
            onChange={(k) => onChange(withFrequency(value, k, anchorMs))}
            options={(['daily', 'weekly', 'monthly', 'yearly'] as const).map((k) => ({
              value: k,
              label: t(`tx-recur.freq.${k}`),
            }))}
          />
          <NumberStepper
            label={t('tx-recur.every')}
            value={value.interval ?? 1}
            min={1}
            max={365}
            suffix={t(`tx-recur.unit.${value.kind}`)}
            onChange={(n) => onChange({ ...value, interval: n })}
            size="sm"
          />
          {value.kind === 'weekly' ? (
            <div className="tx-recur__days">
              {WEEKDAYS.map((d) => {
                const on = (value.days_of_week ?? []).includes(d);
                return (
                  <button
                    key={d}
                    type="button"
                    aria-pressed={on}
                    className={cx('s-chip-md s-chip-clickable', on && 's-chip-active')}
                    onClick={() =>
                      onChange({ ...value, days_of_week: toggleWeekday(value.days_of_week ?? [], d) })
                    }
                  >
                    {t(`tx-recur.wd.${d}`)}
                  </button>
                );
              })}
            </div>
          ) : null}
          {value.kind === 'monthly' ? (
            <div className="tx-recur__row">
              <SegmentedControl<'day' | 'last'>
                size="sm"
                value={value.last_day ? 'last' : 'day'}
                onChange={(m) => {
                  if (m === 'last') {
                    const { day_of_month: _d, ...rest } = value;
                    onChange({ ...rest, last_day: true });
                  } else
                    onChange({ ...value, last_day: false, day_of_month: new Date(anchorMs).getUTCDate() });
                }}
                options={[
                  { value: 'day', label: t('tx-recur.month.day') },
                  { value: 'last', label: t('tx-recur.month.last') },
                ]}
              />
              {value.last_day ? null : (
                <NumberStepper
                  label={t('tx-recur.month.dayLabel')}
                  value={value.day_of_month ?? new Date(anchorMs).getUTCDate()}
                  min={1}
                  max={31}
                  onChange={(n) => onChange({ ...value, day_of_month: n })}
                  size="sm"
                />
              )}
            </div>
          ) : null}
          <div className="tx-recur__row">
            <SegmentedControl<'never' | 'until' | 'count'>
              size="sm"
              value={endMode}
              onChange={(m) => onChange(withEnd(value, m, anchorMs))}
              options={[
                { value: 'never', label: t('tx-recur.end.never') },
                { value: 'until', label: t('tx-recur.end.until') },
                { value: 'count', label: t('tx-recur.end.count') },
              ]}
            />
            {endMode === 'until' ? (
              <DateInput
                value={(value.end?.until ?? '').slice(0, 10)}
                onChange={(iso) =>
                  onChange({ ...value, end: { mode: 'until', until: `${iso}T23:59:59.999Z` } })
                }
              />
            ) : null}
            {endMode === 'count' ? (
              <NumberStepper
                value={value.end?.count ?? 12}
                min={1}
                max={999}
                suffix={t('tx-recur.end.countSuffix')}
                onChange={(n) => onChange({ ...value, end: { mode: 'count', count: n } })}
                size="sm"
              />
            ) : null}
          </div>
        </div>
      ) : null}
      {value ? (
        <p className="t-small tx-recur__preview" data-testid="recurrence-preview">
          {previews.length > 0
            ? `${t('tx-recur.preview')}: ${previews.map(dayMonth).join(' · ')}`
            : t('tx-recur.preview.empty')}
        </p>
      ) : null}
    </div>
  );
}
