// The style resolvers of tiles; the drawings load apart (./icons/paths). The keys themselves, their
// groups and guessers live below every layer, so the repositories check stored keys without the kit.
import {
  type ColorId,
  DEFAULT_EXPENSE_COLOR_ID,
  DEFAULT_INCOME_COLOR_ID,
  isColorId,
  NEUTRAL_COLOR_ID,
} from '@base/color-keys';
import {
  DEFAULT_COUNTERPARTY_ICON_KEY,
  DEFAULT_ICON_KEY,
  isCounterpartyIconKey,
  isIconKey,
} from '@base/icon-keys';
import { COLOR_PAIRS, type ColorPair } from './palette-registry';

export interface StyledCategory {
  icon?: string | null;
  color?: string | null;
  kind: string;
}

export interface StyledCounterparty {
  icon?: string | null;
  color?: string | null;
}

export interface ResolvedStyle {
  iconKey: string;
  colorId: ColorId;
  pair: ColorPair;
}

function ownCategoryColor(category: StyledCategory): ColorId {
  if (category.kind === 'system' || category.kind === 'transfer') return NEUTRAL_COLOR_ID;
  if (isColorId(category.color)) return category.color;
  return category.kind === 'income' ? DEFAULT_INCOME_COLOR_ID : DEFAULT_EXPENSE_COLOR_ID;
}

/** A subcategory always wears its parent's colour; the grandparent is never consulted. */
export function resolveCategoryColorId(category: StyledCategory, parent: StyledCategory | null): ColorId {
  return ownCategoryColor(parent ?? category);
}

export function resolveCategoryStyle(category: StyledCategory, parent: StyledCategory | null): ResolvedStyle {
  const iconKey = isIconKey(category.icon) ? category.icon : DEFAULT_ICON_KEY;
  const colorId = resolveCategoryColorId(category, parent);
  return { iconKey, colorId, pair: COLOR_PAIRS[colorId] };
}

export function resolveCounterpartyStyle(
  counterparty: StyledCounterparty,
  parent: StyledCounterparty | null,
): ResolvedStyle {
  const iconKey = isCounterpartyIconKey(counterparty.icon)
    ? counterparty.icon
    : DEFAULT_COUNTERPARTY_ICON_KEY;
  const source = parent ?? counterparty;
  const colorId = isColorId(source.color) ? source.color : NEUTRAL_COLOR_ID;
  return { iconKey, colorId, pair: COLOR_PAIRS[colorId] };
}
