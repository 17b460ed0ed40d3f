import { beforeAll, describe, expect, it } from 'vitest';
import { ensureLocaleLoaded, translatorFor } from './i18n/runtime';
import { buildPeriodOptions, periodChipTranslate } from './period-options';

const MAY_7 = new Date(2026, 4, 7, 12);
const labels = (locale: string) =>
  buildPeriodOptions(MAY_7, periodChipTranslate(translatorFor(locale)), locale).map((o) => o.menuLabel);

describe('the period chip options through the core keys', () => {
  beforeAll(async () => {
    await ensureLocaleLoaded('en');
  });

  it('reads English in an English window, the quarter in Arabic figures', () => {
    expect(labels('en')).toEqual([
      'All time',
      'Week 19',
      'May',
      'Q2',
      '2026',
      'Last 30 days',
      'Last 7 days',
      'Today',
      'Custom…',
    ]);
  });

  it('keeps the Russian texts as they were without a translator', () => {
    expect(labels('ru')).toEqual(buildPeriodOptions(MAY_7, undefined, 'ru').map((o) => o.menuLabel));
  });
});
