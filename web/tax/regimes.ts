// The Russian tax regimes a business book can keep, with the short ids of the forms and their texts.
import type { TaxRegime } from '@repositories/rows';
import { millionsText, taxYearFigures } from './tax-year';

export type { TaxRegime };

export type TaxRegimeShortId = 'npd' | 'usn6' | 'usn15' | 'patent' | 'osn';

export const TAX_REGIME_SHORT_IDS: readonly TaxRegimeShortId[] = ['npd', 'usn6', 'usn15', 'patent', 'osn'];

export function toRegimeShortId(regime: TaxRegime | null | undefined): TaxRegimeShortId | null {
  if (regime === null || regime === undefined) return null;
  if (regime === 'usn_income') return 'usn6';
  if (regime === 'usn_income_minus_expenses') return 'usn15';
  return regime;
}

export function toTaxRegime(shortId: TaxRegimeShortId | null | undefined): TaxRegime | null {
  if (shortId === null || shortId === undefined) return null;
  if (shortId === 'usn6') return 'usn_income';
  if (shortId === 'usn15') return 'usn_income_minus_expenses';
  return shortId;
}

export const TAX_REGIME_LABELS: Readonly<Record<TaxRegime, string>> = {
  npd: 'НПД',
  usn_income: 'УСН 6%',
  usn_income_minus_expenses: 'УСН 15%',
  patent: 'Патент',
  osn: 'ОСН',
};

export const isUsn = (
  regime: TaxRegime | null | undefined,
): regime is 'usn_income' | 'usn_income_minus_expenses' =>
  regime === 'usn_income' || regime === 'usn_income_minus_expenses';

export interface TaxRegimeHint {
  id: TaxRegimeShortId;
  label: string;
  hint: string;
}

/** The hints of the regime segment, in its order, with the given year's figures. */
export function taxRegimeHints(year: number): TaxRegimeHint[] {
  const figures = taxYearFigures(year);
  const vat = millionsText(figures.vatThresholdMinor);
  const patent = millionsText(figures.patentIncomeLimitMinor);
  // This hint writes its decimal with a point.
  const npd = millionsText(figures.npdIncomeLimitMinor).replace(',', '.');
  return [
    {
      id: 'npd',
      label: 'НПД',
      hint: `Для самозанятых. Лимит ${npd} млн ₽/год. 4 % с физлиц / 6 % с юр. лиц.`,
    },
    {
      id: 'usn6',
      label: 'УСН 6%',
      hint: `С дохода. Минус страховые взносы. Без НДС при доходе до ${vat} млн ₽/год.`,
    },
    { id: 'usn15', label: 'УСН 15%', hint: 'С доходов минус расходы. Минимальный налог 1 %.' },
    {
      id: 'patent',
      label: 'Патент',
      hint: `Фиксированная стоимость. Лимит ${patent} млн ₽/год. Без декларации.`,
    },
    { id: 'osn', label: 'ОСН', hint: 'Общая система — налог на прибыль и НДС. Без лимитов оборота.' },
  ];
}

/** A company's INN has 10 digits, a sole proprietor's 12: the deadlines of the year differ. */
export const isCompanyInn = (inn: string | null | undefined): boolean => /^[0-9]{10}$/.test(inn ?? '');
