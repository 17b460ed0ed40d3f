import type { AreaDictionary } from '../../types';

// The operations screen's column picker.
export const ruExchange: AreaDictionary = {
  'operations.columns.title': 'Столбцы',
  'operations.columns.reset': 'По умолчанию',
  'operations.columns.handle': 'Перетащить столбец «{{header}}»',
};
