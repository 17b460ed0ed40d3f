import { toIsoDate } from '@base/dates';
import { describe, expect, it } from 'vitest';
import { periodToRange } from './period';
import {
  buildPeriodOptions,
  customPresetRange,
  inclusiveDays,
  periodChipRange,
  rangeLabel,
} from './period-options';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min);
const local = (ms: number | undefined) => {
  if (ms === undefined) return 'open';
  const d = new Date(ms);
  return `${toIsoDate(d)} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};
const show = (r: { fromAt?: number; toAt?: number }) => [local(r.fromAt), local(r.toAt)];

describe('periodToRange: local calendar, end exclusive', () => {
  it.each([
    ['all', at(2026, 3, 15), ['open', 'open']],
    ['today', at(2026, 3, 15), ['2026-03-15 00:00', '2026-03-16 00:00']],
    ['today', at(2026, 12, 31, 23, 59), ['2026-12-31 00:00', '2027-01-01 00:00']],
    ['week', at(2026, 3, 15), ['2026-03-09 00:00', 'open']],
    ['week', at(2026, 3, 9, 0, 0), ['2026-03-09 00:00', 'open']],
    ['week', at(2026, 1, 1), ['2025-12-29 00:00', 'open']],
    ['this-month', at(2026, 3, 31, 23, 59), ['2026-03-01 00:00', 'open']],
    ['quarter', at(2026, 6, 30), ['2026-04-01 00:00', 'open']],
    ['quarter', at(2026, 1, 1, 0, 0), ['2026-01-01 00:00', 'open']],
    ['year', at(2026, 12, 31, 23, 59), ['2026-01-01 00:00', 'open']],
    ['nonsense', at(2026, 3, 15), ['open', 'open']],
  ] as const)('%s at %s', (period, now, expected) => {
    expect(show(periodToRange(period, now))).toEqual(expected);
  });

  it('rolling ranges count back whole 24-hour days from now', () => {
    const now = at(2026, 3, 15, 10, 30);
    expect(periodToRange('7d', now).fromAt).toBe(now.getTime() - 7 * 86_400_000);
    expect(periodToRange('30d', now.getTime()).fromAt).toBe(now.getTime() - 30 * 86_400_000);
  });

  it('custom takes valid dates only, its end is the midnight after the last day', () => {
    const now = at(2026, 3, 15);
    expect(show(periodToRange('custom', now, '2026-02-01', '2026-02-28'))).toEqual([
      '2026-02-01 00:00',
      '2026-03-01 00:00',
    ]);
    expect(show(periodToRange('custom', now, '2026-02-30', '2026-12-31'))).toEqual([
      'open',
      '2027-01-01 00:00',
    ]);
    expect(show(periodToRange('custom', now, '', 'x'))).toEqual(['open', 'open']);
  });

  it('a day across a daylight-saving change still ends at the next local midnight', () => {
    // Moscow moved its clocks on 28 March 2010; zones without the change see a 24-hour day.
    const r = periodToRange('today', at(2010, 3, 28, 12));
    expect(show(r)).toEqual(['2010-03-28 00:00', '2010-03-29 00:00']);
    const custom = periodToRange('custom', at(2010, 4, 1), '2010-03-28', '2010-03-28');
    expect(custom.toAt! - custom.fromAt!).toBe(r.toAt! - r.fromAt!);
    expect(inclusiveDays('2010-03-01', '2010-03-31')).toBe(31);
  });
});

describe('period chip dates', () => {
  const today = at(2026, 2, 15);
  it.each([
    ['today', { from: '2026-02-15', to: '2026-02-15' }],
    ['7d', { from: '2026-02-09', to: '2026-02-15' }],
    ['30d', { from: '2026-01-17', to: '2026-02-15' }],
    ['week', { from: '2026-02-09', to: '2026-02-15' }],
    ['this-month', { from: '2026-02-01', to: '2026-02-28' }],
    ['quarter', { from: '2026-01-01', to: '2026-03-31' }],
    ['year', { from: '2026-01-01', to: '2026-12-31' }],
    ['all', { from: '2026-02-01', to: '2026-02-15' }],
    ['custom', { from: '2026-02-01', to: '2026-02-15' }],
  ])('%s', (period, expected) => {
    expect(periodChipRange(period, '', '', today)).toEqual(expected);
  });

  it('custom presets on 15 February', () => {
    expect(customPresetRange('prevQuarter', today)).toEqual({ from: '2025-10-01', to: '2025-12-31' });
    expect(customPresetRange('prevMonth', today)).toEqual({ from: '2026-01-01', to: '2026-01-31' });
    expect(customPresetRange('ytd', today)).toEqual({ from: '2026-01-01', to: '2026-02-15' });
    const last90 = customPresetRange('last90', today);
    expect(last90.to).toBe('2026-02-15');
    expect(inclusiveDays(last90.from, last90.to)).toBe(90);
  });

  it.each([
    ['2026-01-05', '2026-01-05', '5 января'],
    ['2026-03-01', '2026-03-11', '1–11 марта'],
    ['2026-01-28', '2026-02-03', '28 января – 3 февраля'],
    ['2026-02-03', '2026-01-28', 'произвольно'],
    ['', '2026-01-28', 'произвольно'],
  ])('range label %s..%s is %s', (from, to, text) => {
    expect(rangeLabel(from, to)).toBe(text);
  });

  it('builds the period chip options in order with their labels and icons', () => {
    const opts = buildPeriodOptions(at(2026, 5, 15));
    expect(opts.map((o) => [o.value, o.triggerLabel, o.icon])).toEqual([
      ['all', 'Всё время', 'calendar'],
      ['week', '20 неделя', 'calWeek'],
      ['this-month', 'Май', 'calendar'],
      ['quarter', 'II квартал', 'calQuarter'],
      ['year', '2026', 'calYear'],
      ['30d', 'Последние 30 дней', 'calRange'],
      ['7d', 'Последние 7 дней', 'calWeek'],
      ['today', 'Сегодня', 'calendar'],
      ['custom', 'произвольно', 'calRange'],
    ]);
    expect(opts.at(-1)).toMatchObject({ menuLabel: 'Произвольно…', isCustom: true });
    const en = buildPeriodOptions(at(2026, 5, 15), undefined, 'en');
    expect(en.find((o) => o.value === 'quarter')?.triggerLabel).toBe('Q2');
    expect(en.find((o) => o.value === 'this-month')?.triggerLabel).toBe('May');
  });
});
