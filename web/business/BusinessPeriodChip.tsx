// The analytics period chip of a business book: the kit's period picker with the presets, and for
// "custom" a popover that picks a week, month, quarter or year.

import { monthWordIn, quarterIn } from '@base/dates';
import { MONTH_LONG_RU } from '@base/months';
import {
  Button,
  buildPeriodOptions,
  currentLanguage,
  PeriodSelect,
  periodChipRange,
  periodChipTranslate,
  SegmentedControl,
  Select,
  t,
  useLocale,
  useTexts,
  useTranslate,
} from '@ui/index';
import { useState } from 'react';
import {
  type AnalyticsCustomPeriod,
  type BusinessPeriodState,
  isoWeeksInYear,
  type PeriodPreset,
} from './analytics-ranges';
import { capitalise } from './calendar-words';

export interface BusinessPeriodControls extends BusinessPeriodState {
  setPeriod: (period: PeriodPreset) => void;
  setAnalyticsCustom: (custom: AnalyticsCustomPeriod) => void;
}

export const PERIOD_POPOVER_KEYS = {
  title: 'bizAnalytics.period.title',
  period: 'bizAnalytics.period.period',
  week: 'bizAnalytics.period.week',
  month: 'bizAnalytics.period.month',
  quarter: 'bizAnalytics.period.quarter',
  year: 'bizAnalytics.period.year',
  weekNumber: 'bizAnalytics.period.weekNumber',
  cancel: 'bizAnalytics.period.cancel',
  apply: 'bizAnalytics.period.apply',
} as const;

const quarterName = (q: number) =>
  t('bizAnalytics.period.quarterOf', { quarter: quarterIn((q - 1) * 3, currentLanguage()) });
const monthName = (i: number) =>
  currentLanguage() === 'ru'
    ? (MONTH_LONG_RU[i] ?? '')
    : monthWordIn(new Date(2000, i, 1), currentLanguage());

export function customTriggerLabel(c: AnalyticsCustomPeriod): string {
  switch (c.granularity) {
    case 'year':
      return String(c.year);
    case 'quarter':
      return `${quarterName(c.quarterIndex + 1)} ${c.year}`;
    case 'month':
      return `${capitalise(monthName(c.monthIndex))} ${c.year}`;
    default:
      return `${t('bizAnalytics.period.weekOf', { week: c.weekIndex })}, ${c.year}`;
  }
}

/** The years to choose from: those with operations, the last six and the chosen one, newest first. */
export function periodYears(available: readonly number[], chosen: number, now: number): number[] {
  const current = new Date(now).getFullYear();
  const years = new Set<number>([...available, chosen]);
  for (let i = 0; i < 6; i++) years.add(current - i);
  return [...years].sort((a, b) => b - a);
}

const GRANULARITIES: readonly AnalyticsCustomPeriod['granularity'][] = ['week', 'month', 'quarter', 'year'];

function CustomPopover({
  value,
  years,
  onApply,
  onClose,
}: {
  value: AnalyticsCustomPeriod;
  years: readonly number[];
  onApply: (c: AnalyticsCustomPeriod) => void;
  onClose: () => void;
}) {
  const PERIOD_POPOVER_TEXTS = useTexts(PERIOD_POPOVER_KEYS);
  const [draft, setDraft] = useState(value);
  const set = (patch: Partial<AnalyticsCustomPeriod>) =>
    setDraft((d) => {
      const next = { ...d, ...patch };
      return { ...next, weekIndex: Math.min(next.weekIndex, isoWeeksInYear(next.year)) };
    });
  const weeks = isoWeeksInYear(draft.year);
  return (
    <div className="period-custom biz-period" role="dialog" aria-label={PERIOD_POPOVER_TEXTS.title}>
      <span className="t-label">{PERIOD_POPOVER_TEXTS.period}</span>
      <SegmentedControl
        full
        aria-label={PERIOD_POPOVER_TEXTS.period}
        options={GRANULARITIES.map((value) => ({ value, label: PERIOD_POPOVER_TEXTS[value] }))}
        value={draft.granularity}
        onChange={(granularity) => set({ granularity })}
      />
      {draft.granularity === 'week' ? (
        <Select
          label={PERIOD_POPOVER_TEXTS.weekNumber}
          value={String(draft.weekIndex)}
          options={Array.from({ length: weeks }, (_, i) => ({
            value: String(i + 1),
            label: t('bizAnalytics.period.weekOf', { week: i + 1 }),
          }))}
          onChange={(v) => set({ weekIndex: Number(v) })}
        />
      ) : null}
      {draft.granularity === 'month' ? (
        <Select
          label={PERIOD_POPOVER_TEXTS.month}
          value={String(draft.monthIndex)}
          options={MONTH_LONG_RU.map((_, i) => ({ value: String(i), label: capitalise(monthName(i)) }))}
          onChange={(v) => set({ monthIndex: Number(v) })}
        />
      ) : null}
      {draft.granularity === 'quarter' ? (
        <Select
          label={PERIOD_POPOVER_TEXTS.quarter}
          value={String(draft.quarterIndex)}
          options={[0, 1, 2, 3].map((q) => ({ value: String(q), label: quarterName(q + 1) }))}
          onChange={(v) => set({ quarterIndex: Number(v) })}
        />
      ) : null}
      <Select
        label={PERIOD_POPOVER_TEXTS.year}
        value={String(draft.year)}
        options={years.map((y) => ({ value: String(y), label: String(y) }))}
        onChange={(v) => set({ year: Number(v) })}
      />
      <div className="period-custom__actions">
        <Button variant="ghost" size="sm" onClick={onClose}>
          {PERIOD_POPOVER_TEXTS.cancel}
        </Button>
        <Button
          size="sm"
          onClick={() => {
            onApply(draft);
            onClose();
          }}
        >
          {PERIOD_POPOVER_TEXTS.apply}
        </Button>
      </div>
    </div>
  );
}

export function BusinessPeriodChip({
  state,
  availableYears,
  now,
}: {
  state: BusinessPeriodControls;
  availableYears: readonly number[];
  now: number;
}) {
  const { locale } = useLocale();
  const PERIOD_POPOVER_TEXTS = useTexts(PERIOD_POPOVER_KEYS);
  const tr = useTranslate();
  const options = buildPeriodOptions(now, periodChipTranslate(tr), locale);
  const range = periodChipRange(state.period, state.customFrom, state.customTo, now);
  const years = periodYears(availableYears, state.analyticsCustom.year, now);
  return (
    <PeriodSelect
      variant="chip"
      active
      aria-label={PERIOD_POPOVER_TEXTS.period}
      value={state.period}
      options={options}
      customFrom={range.from}
      customTo={range.to}
      customTriggerLabel={customTriggerLabel(state.analyticsCustom)}
      onChangeValue={(v) => state.setPeriod(v as PeriodPreset)}
      renderCustomPopover={({ onClose }) => (
        <CustomPopover
          value={state.analyticsCustom}
          years={years}
          onClose={onClose}
          onApply={(c) => {
            state.setAnalyticsCustom(c);
            state.setPeriod('custom');
          }}
        />
      )}
    />
  );
}
