// The ranked top-N bar with its rows.
import { useMemo, useState } from 'react';
import { type AppIconName, Icon } from './app-icons';
import { TOPN_PALETTE } from './chart-data';
import { formatAmountMinor } from './format';
import { useTranslate } from './i18n/react';
import { cx } from './layers';

export interface TopNItem {
  id: string;
  name: string;
  value: number;
  color?: string;
  icon?: AppIconName;
  risk?: boolean;
  restCount?: number;
}

/** Shares in per cent; each non-zero share under 1.4 is raised to 1.4, taken from the larger ones. */
export function topNShares(values: readonly number[]): number[] {
  const sum = values.reduce((s, v) => s + Math.max(0, v), 0);
  if (sum <= 0) return values.map(() => 0);
  const raw = values.map((v) => (Math.max(0, v) / sum) * 100);
  const MIN = 1.4;
  const raise = raw.reduce((s, p) => (p > 0 && p < MIN ? s + (MIN - p) : s), 0);
  const bigSum = raw.reduce((s, p) => (p >= MIN ? s + p : s), 0);
  return raw.map((p) => {
    if (p > 0 && p < MIN) return MIN;
    if (p >= MIN && bigSum > 0) return p - (raise * p) / bigSum;
    return p;
  });
}

export function TopNBar({
  items,
  unit = '₽',
  className,
}: {
  items: readonly TopNItem[];
  unit?: string;
  className?: string;
}) {
  const [hover, setHover] = useState<string | null>(null);
  const sorted = useMemo(() => [...items].sort((a, b) => b.value - a.value), [items]);
  const shares = useMemo(() => topNShares(sorted.map((i) => i.value)), [sorted]);
  const total = sorted.reduce((s, i) => s + Math.max(0, i.value), 0);
  const colorOf = (i: number) => sorted[i]?.color ?? TOPN_PALETTE[i % TOPN_PALETTE.length]!;
  return (
    <div className={cx('chart-topn', className)}>
      <div className="chart-topn__bar">
        {sorted.map((it, i) =>
          shares[i]! > 0 ? (
            // biome-ignore lint/a11y/noStaticElementInteractions: hovering only emphasises the segment
            <span
              key={it.id}
              className={cx('chart-topn__seg', hover === it.id && 'is-hovered')}
              style={{
                width: `${shares[i]}%`,
                background: colorOf(i),
                opacity: hover && hover !== it.id ? 0.28 : 1,
              }}
              onMouseEnter={() => setHover(it.id)}
              onMouseLeave={() => setHover(null)}
            />
          ) : null,
        )}
      </div>
      <div className="chart-topn__rows">
        {sorted.map((it, i) => (
          <TopNRow
            key={it.id}
            row={{ ...it, color: colorOf(i) }}
            total={total}
            unit={unit}
            hovered={hover === it.id}
            onHover={(on) => setHover(on ? it.id : null)}
          />
        ))}
      </div>
    </div>
  );
}

export function TopNRow({
  row,
  total,
  unit = '₽',
  hovered,
  onHover,
}: {
  row: TopNItem;
  total: number;
  unit?: string;
  hovered?: boolean;
  onHover?: (on: boolean) => void;
}) {
  const t = useTranslate();
  const colour = row.color ?? TOPN_PALETTE[0];
  const share = total > 0 ? Math.round((row.value / total) * 100) : 0;
  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: hovering only emphasises the row's segment
    <div
      className={cx('chart-topn__row', hovered && 'is-hovered')}
      onMouseEnter={() => onHover?.(true)}
      onMouseLeave={() => onHover?.(false)}
    >
      <span
        className="chart-topn__tile"
        style={{
          background: `color-mix(in srgb, ${colour} 16%, var(--paper-2))`,
          color: colour,
          boxShadow: hovered ? `inset 0 0 0 1px ${colour}` : undefined,
        }}
      >
        <Icon name={row.icon ?? 'users'} size={16} />
      </span>
      <span className="chart-topn__name">
        {row.restCount !== undefined
          ? `${row.name} · ${t('kit.chart.counterparties', { count: row.restCount })}`
          : row.name}
        {row.risk ? <Icon name="alert" size={14} className="chart-topn__risk" /> : null}
      </span>
      <span className="chart-topn__amount t-num">
        {formatAmountMinor(row.value)} {unit}
      </span>
      <span className="chart-topn__share t-num">{share}%</span>
    </div>
  );
}
