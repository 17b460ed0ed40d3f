import type { AreaDictionary } from '../../types';

// The business book's screens: taxes, settlements, analytics, reports and the period chip.
export const enBusiness: AreaDictionary = {
  'business.regime.npd': 'NPD',
  'business.regime.usn_income': 'USN 6%',
  'business.regime.usn_income_minus_expenses': 'USN 15%',
  'business.regime.patent': 'Patent',
  'business.regime.osn': 'OSN',
};
