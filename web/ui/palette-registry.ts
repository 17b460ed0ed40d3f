// The twelve colour pairs of category, counterparty and account tiles. Their values are the tint and
// ink tokens of the stylesheet; views refer to the tokens, the values serve code that needs a colour.
import type { ColorId } from '@base/color-keys';

export interface ColorPair {
  tint: string;
  ink: string;
  tintDark: string;
  inkDark: string;
  nameKey: string;
}

const pair = (id: ColorId, tint: string, ink: string, tintDark: string, inkDark: string): ColorPair => ({
  tint,
  ink,
  tintDark,
  inkDark,
  nameKey: `color.${id}`,
});

export const COLOR_PAIRS: Readonly<Record<ColorId, ColorPair>> = {
  olive: pair('olive', '#dde3c8', '#455f31', '#2f3d1e', '#aac686'),
  moss: pair('moss', '#cfd8b3', '#39501f', '#2a3a18', '#9cc06b'),
  sage: pair('sage', '#d8dec5', '#5e6c47', '#333c2a', '#b0c298'),
  terracotta: pair('terracotta', '#f5dbd0', '#8a3a1f', '#3d2418', '#e58c6d'),
  amber: pair('amber', '#f6ebd5', '#8a5b15', '#3a2c12', '#e0b266'),
  mustard: pair('mustard', '#ecdfaa', '#6e5418', '#363014', '#d6bd6a'),
  wine: pair('wine', '#ead2d2', '#7a2f3a', '#3a1f25', '#db8d99'),
  plum: pair('plum', '#dbcfdf', '#553a66', '#2f2438', '#c4aad6'),
  sky: pair('sky', '#d1dde6', '#345566', '#1f2d37', '#95b8cf'),
  denim: pair('denim', '#c8d3df', '#2f4760', '#1d2a3b', '#8caacb'),
  taupe: pair('taupe', '#e0d6c4', '#5a4d36', '#322a1c', '#c8b691'),
  neutral: pair('neutral', '#ebe6da', '#7a7166', '#2e2a22', '#b4a996'),
};

/** The tint and ink tokens of a colour, for inline styles that must follow the theme. */
export const tintToken = (id: ColorId) => `var(--cat-${id}-tint)`;
export const inkToken = (id: ColorId) => `var(--cat-${id}-ink)`;
