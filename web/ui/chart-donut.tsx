// The donut chart with its hover tooltip.
import { type CSSProperties, type ReactNode, useState } from 'react';
import { CHART_TEXTS } from './charts';
import { formatMoney } from './format';
import { useTranslate } from './i18n/react';
import { cx } from './layers';

export interface DonutChartSegment {
  value: number;
  color: string;
  name?: string;
  pct?: number;
  amountMinor?: number;
}

export interface DonutChartProps {
  segments: readonly DonutChartSegment[];
  size?: number;
  thickness?: number;
  label?: ReactNode;
  sub?: ReactNode;
  className?: string;
  style?: CSSProperties;
  animate?: boolean;
  /** The currency of every segment's amount, for the tooltip. */
  currency?: string;
}

const TAU = Math.PI * 2;

/** Index of the segment whose angle range (clockwise from 12 o'clock) holds the angle. */
export function segmentAtAngle(values: readonly number[], angle: number): number {
  const sum = values.reduce((s, v) => s + Math.max(0, v), 0);
  if (sum <= 0) return -1;
  let acc = 0;
  for (let i = 0; i < values.length; i++) {
    acc += (Math.max(0, values[i]!) / sum) * TAU;
    if (angle < acc) return i;
  }
  return values.length - 1;
}

export function DonutChart({
  segments,
  size = 140,
  thickness = 18,
  label,
  sub,
  className,
  style,
  animate = true,
  currency = 'RUB',
}: DonutChartProps) {
  const t = useTranslate();
  const [hover, setHover] = useState(-1);
  const r = size / 2 - thickness / 2;
  const c = size / 2;
  const circ = TAU * r;
  const values = segments.map((s) => Math.max(0, s.value));
  const sum = values.reduce((a, b) => a + b, 0);
  const hoverable = sum > 0 && segments.some((s) => !!s.name);
  let offset = 0;
  const arcs = segments.map((s, i) => {
    const len = sum > 0 ? (values[i]! / sum) * circ : 0;
    const arc = { len, start: offset, seg: s };
    offset += len;
    return arc;
  });

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    if (!hoverable) return;
    const box = e.currentTarget.getBoundingClientRect();
    const x = e.clientX - box.left - c;
    const y = e.clientY - box.top - c;
    const dist = Math.hypot(x, y);
    if (Math.abs(dist - r) > thickness / 2) {
      setHover(-1);
      return;
    }
    const angle = (Math.atan2(x, -y) + TAU) % TAU;
    setHover(segmentAtAngle(values, angle));
  };

  let tip: ReactNode = null;
  const hs = hover >= 0 ? arcs[hover] : undefined;
  if (hs?.seg.name) {
    const a0 = (hs.start / circ) * TAU;
    const a1 = ((hs.start + hs.len) / circ) * TAU;
    // The arc's point nearest the top of the ring, else the one nearest the bottom.
    const nearest = (target: number) => {
      const within = (a: number) => a >= a0 && a <= a1;
      const cand = [a0, a1, target, target + TAU].filter(within);
      let best = cand[0] ?? a0;
      for (const a of cand) {
        const d = (x: number) => Math.abs(Math.atan2(Math.sin(x - target), Math.cos(x - target)));
        if (d(a) < d(best)) best = a;
      }
      return best;
    };
    const point = (a: number) => ({ x: c + r * Math.sin(a), y: c - r * Math.cos(a) });
    let p = point(nearest(0));
    let below = false;
    if (p.y < 60) {
      p = point(nearest(Math.PI));
      below = true;
    }
    const pct = hs.seg.pct ?? Math.round((values[hover]! / sum) * 100);
    tip = (
      <div
        className={cx('chart-tip donut-tip', below && 'is-below')}
        style={{ left: p.x, top: p.y }}
        role="tooltip"
      >
        <div className="chart-tip__title">{hs.seg.name}</div>
        <div className="chart-tip__row">
          <span>{t(CHART_TEXTS.sum)}</span>
          <span className="t-num">{formatMoney(hs.seg.amountMinor ?? hs.seg.value, currency)}</span>
        </div>
        <div className="chart-tip__row">
          <span>{t(CHART_TEXTS.share)}</span>
          <span className="t-num">{pct}%</span>
        </div>
      </div>
    );
  }

  return (
    <div className={cx('donut-chart', className)} style={{ width: size, height: size, ...style }}>
      <svg
        width={size}
        height={size}
        viewBox={`0 0 ${size} ${size}`}
        aria-hidden="true"
        onMouseMove={onMove}
        onMouseLeave={() => setHover(-1)}
      >
        <circle cx={c} cy={c} r={r} fill="none" stroke="var(--paper-2)" strokeWidth={thickness} />
        <g transform={`rotate(-90 ${c} ${c})`}>
          {arcs.map((a, i) =>
            a.len > 0 ? (
              <circle
                // biome-ignore lint/suspicious/noArrayIndexKey: segments are positional
                key={i}
                cx={c}
                cy={c}
                r={r}
                fill="none"
                stroke={a.seg.color}
                strokeWidth={hover === i ? thickness + 4 : thickness}
                strokeDasharray={`${a.len} ${circ - a.len}`}
                strokeDashoffset={-a.start}
                opacity={hover >= 0 && hover !== i ? 0.4 : 1}
                className={animate ? 'donut-arc is-animated' : 'donut-arc'}
                style={
                  animate
                    ? ({
                        '--donut-circ': `${circ}`,
                        animationDelay: `${i * 120}ms`,
                      } as CSSProperties)
                    : undefined
                }
              />
            ) : null,
          )}
        </g>
      </svg>
      <div className="donut-centre">
        {label !== undefined ? (
          <div className="donut-centre__label t-num" style={{ fontSize: 0.16 * size }}>
            {label}
          </div>
        ) : null}
        {sub !== undefined ? <div className="donut-centre__sub">{sub}</div> : null}
      </div>
      {tip}
    </div>
  );
}
