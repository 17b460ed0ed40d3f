import type { AreaDictionary } from '../../types';

// The business book's screens: taxes, settlements, analytics, reports and the period chip.
export const ruBusiness: AreaDictionary = {
  'business.regime.npd': 'НПД',
  'business.regime.usn_income': 'УСН 6%',
  'business.regime.usn_income_minus_expenses': 'УСН 15%',
  'business.regime.patent': 'Патент',
  'business.regime.osn': 'ОСН',
};
