import { ACCOUNT_KINDS, type AccountKind, isAccountKind } from '@base/account-kinds';
import { type ColorId, isColorId, NEUTRAL_COLOR_ID } from '@base/color-keys';
import { useTranslate } from './i18n/react';

export { ACCOUNT_KINDS, type AccountKind, isAccountKind };

/** The account picker's grouping order. */
export const ACCOUNT_KIND_GROUP_ORDER: readonly AccountKind[] = [
  'cash',
  'card',
  'credit',
  'bank',
  'savings',
  'virtual',
  'investment',
];

export const ACCOUNT_KIND_COLORS: Readonly<Record<AccountKind, ColorId>> = {
  cash: 'amber',
  card: 'denim',
  bank: 'sky',
  savings: 'moss',
  virtual: 'plum',
  credit: 'wine',
  investment: 'olive',
};

/** Names in the interface icon set. */
export const ACCOUNT_KIND_ICONS: Readonly<Record<AccountKind, string>> = {
  cash: 'wallet',
  card: 'card',
  bank: 'bank',
  savings: 'target',
  virtual: 'sparkle',
  credit: 'card',
  investment: 'chart',
};

// An unknown kind (data from another version) still gets a tile: neutral, with the cash icon.
export function defaultAccountColorId(kind: string): ColorId {
  return isAccountKind(kind) ? ACCOUNT_KIND_COLORS[kind] : NEUTRAL_COLOR_ID;
}

export function defaultAccountIconKey(kind: string): string {
  return ACCOUNT_KIND_ICONS[isAccountKind(kind) ? kind : 'cash'];
}

export function resolveAccountColorId(account: { color?: string | null; kind: string }): ColorId {
  return isColorId(account.color) ? account.color : defaultAccountColorId(account.kind);
}

export function useAccountKindLabel(): (kind: string) => string {
  const t = useTranslate();
  return (kind: string) => t(`accountKind.${kind}`);
}
