// The sparkline of the KPI cards.
import type { CSSProperties } from 'react';
import { cx } from './layers';

export interface SparklineProps {
  values: readonly number[];
  color?: string;
  width?: number;
  height?: number;
  fill?: boolean;
  className?: string;
  style?: CSSProperties;
  preserveAspectRatio?: string;
  animate?: boolean;
}

export function sparklinePoints(
  values: readonly number[],
  width: number,
  height: number,
): [number, number][] {
  const min = Math.min(...values);
  const max = Math.max(...values);
  const range = max - min || 1;
  const step = values.length > 1 ? width / (values.length - 1) : 0;
  return values.map((v, i) => [i * step, height - 2 - ((v - min) / range) * (height - 4)]);
}

export function Sparkline({
  values,
  color = 'var(--brand-500)',
  width = 120,
  height = 32,
  fill = true,
  className,
  style,
  preserveAspectRatio,
  animate = true,
}: SparklineProps) {
  const common = {
    width,
    height,
    viewBox: `0 0 ${width} ${height}`,
    className: cx('chart-spark', className),
    style,
    preserveAspectRatio,
    'aria-hidden': true as const,
  };
  if (values.length < 2) {
    return (
      // biome-ignore lint/a11y/noSvgWithoutTitle: decorative
      <svg {...common}>
        <line
          x1={0}
          x2={width}
          y1={height - 2}
          y2={height - 2}
          stroke={color}
          strokeWidth={1.5}
          strokeDasharray="3 3"
        />
      </svg>
    );
  }
  const pts = sparklinePoints(values, width, height);
  const d = pts.map(([x, y], i) => `${i ? 'L' : 'M'}${x.toFixed(2)} ${y.toFixed(2)}`).join('');
  const area = `${d}L${width} ${height}L0 ${height}Z`;
  return (
    // biome-ignore lint/a11y/noSvgWithoutTitle: decorative
    <svg {...common}>
      {fill ? (
        <path
          d={area}
          fill={color}
          fillOpacity={0.12}
          className={animate ? 'chart-spark__area is-animated' : undefined}
        />
      ) : null}
      <path
        d={d}
        fill="none"
        stroke={color}
        strokeWidth={1.5}
        strokeLinecap="round"
        strokeLinejoin="round"
        pathLength={600}
        className={animate ? 'chart-spark__line is-animated' : undefined}
      />
    </svg>
  );
}
