import { DEFAULT_COUNTERPARTY_ICON_KEY, DEFAULT_ICON_KEY } from '@base/icon-keys';
import type { CSSProperties } from 'react';
import { useIconTables } from './icons/load';
import { StrokeSvg } from './icons/StrokeSvg';
import {
  resolveCategoryStyle,
  resolveCounterpartyStyle,
  type StyledCategory,
  type StyledCounterparty,
} from './icons-registry';
import { inkToken, tintToken } from './palette-registry';

export type TileSize = 'sm' | 'md' | 'lg';

export const TILE_SIZES: Readonly<Record<TileSize, { box: number; icon: number; radius: number }>> = {
  sm: { box: 24, icon: 16, radius: 6 },
  md: { box: 36, icon: 22, radius: 8 },
  lg: { box: 56, icon: 32, radius: 12 },
};

export interface IconProps {
  iconKey: string;
  size?: number;
  strokeWidth?: number;
  color?: string;
  title?: string;
  className?: string;
  style?: CSSProperties;
}

// Views are given resolved keys; an unknown one still draws the default rather than nothing.
// Until the drawings arrive an icon is an empty frame of its own size.
const NO_PATHS: readonly string[] = [];

export function CategoryIcon({ iconKey, ...rest }: IconProps) {
  const t = useIconTables()?.ICON_PATHS;
  const paths = t ? (t[iconKey] ?? t[DEFAULT_ICON_KEY]!) : NO_PATHS;
  return <StrokeSvg paths={paths} {...rest} />;
}

export function CounterpartyIcon({ iconKey, ...rest }: IconProps) {
  const t = useIconTables()?.COUNTERPARTY_ICON_PATHS;
  const paths = t ? (t[iconKey] ?? t[DEFAULT_COUNTERPARTY_ICON_KEY]!) : NO_PATHS;
  return <StrokeSvg paths={paths} {...rest} />;
}

function Tile({
  size,
  title,
  colorId,
  children,
}: {
  size: TileSize;
  title?: string;
  colorId: Parameters<typeof tintToken>[0];
  children: React.ReactNode;
}) {
  const dims = TILE_SIZES[size];
  const a11y = title ? { role: 'img', 'aria-label': title, title } : { 'aria-hidden': true as const };
  return (
    <span
      className="cat-tile"
      {...a11y}
      data-color={colorId}
      style={{
        width: dims.box,
        height: dims.box,
        borderRadius: dims.radius,
        background: tintToken(colorId),
        color: inkToken(colorId),
      }}
    >
      {children}
    </span>
  );
}

export interface CategoryTileProps {
  category: StyledCategory;
  parent?: StyledCategory | null;
  size?: TileSize;
  title?: string;
}

export function CategoryTile({ category, parent = null, size = 'md', title }: CategoryTileProps) {
  const style = resolveCategoryStyle(category, parent);
  return (
    <Tile size={size} title={title} colorId={style.colorId}>
      <CategoryIcon iconKey={style.iconKey} size={TILE_SIZES[size].icon} />
    </Tile>
  );
}

export interface CounterpartyTileProps {
  counterparty: StyledCounterparty;
  parent?: StyledCounterparty | null;
  size?: TileSize;
  title?: string;
}

export function CounterpartyTile({ counterparty, parent = null, size = 'md', title }: CounterpartyTileProps) {
  const style = resolveCounterpartyStyle(counterparty, parent);
  return (
    <Tile size={size} title={title} colorId={style.colorId}>
      <CounterpartyIcon iconKey={style.iconKey} size={TILE_SIZES[size].icon} />
    </Tile>
  );
}
