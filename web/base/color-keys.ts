// The twelve colour ids a stored category, counterparty or account colour may hold, and their checks.
// The colour values belong to the kit's palette.

export const COLOR_IDS = [
  'olive',
  'moss',
  'sage',
  'terracotta',
  'amber',
  'mustard',
  'wine',
  'plum',
  'sky',
  'denim',
  'taupe',
  'neutral',
] as const;
export type ColorId = (typeof COLOR_IDS)[number];

export const NEUTRAL_COLOR_ID: ColorId = 'neutral';
export const DEFAULT_INCOME_COLOR_ID: ColorId = 'olive';
export const DEFAULT_EXPENSE_COLOR_ID: ColorId = 'terracotta';

const IDS: ReadonlySet<string> = new Set(COLOR_IDS);

export function isColorId(value: unknown): value is ColorId {
  return typeof value === 'string' && IDS.has(value);
}

export class InvalidColorIdError extends Error {
  readonly value: unknown;
  constructor(value: unknown) {
    super(`Неизвестный цвет "${String(value)}". Используйте id из COLOR_PAIRS (см. palette-registry).`);
    this.name = 'InvalidColorIdError';
    this.value = value;
  }
}

/** null or absent passes as null; a registered id passes unchanged; anything else is refused. */
export function validateColorId(value: unknown): ColorId | null {
  if (value === null || value === undefined) return null;
  if (isColorId(value)) return value;
  throw new InvalidColorIdError(value);
}
