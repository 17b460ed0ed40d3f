import type { AreaDictionary } from '../../types';

// The operations screen's column picker.
export const enExchange: AreaDictionary = {
  'operations.columns.title': 'Columns',
  'operations.columns.reset': 'Default',
  'operations.columns.handle': 'Drag the “{{header}}” column',
};
