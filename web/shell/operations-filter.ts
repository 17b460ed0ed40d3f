// The root owns the operations filter: every change of it reloads the first page. Its types and
// period ranges are the kit's, so the list and the pickers agree on every boundary.
export {
  DEFAULT_OPERATIONS_FILTER,
  type OperationsFilter,
  PERIOD_PRESETS,
  type PeriodPreset,
  type PeriodRange,
  periodToRange,
} from '@ui/period';
