// Charts drawn as vector graphics: donut, sparkline, income and expense bars, ranked top-N bar.
// They hold only hover state and their measured width; animations use dash offsets and transforms.
import './kit.css';
import { type CSSProperties, type ReactNode, useEffect, useMemo, useRef, useState } from 'react';
import { type AppIconName, Icon } from './app-icons';
import { TOPN_PALETTE } from './chart-data';
import { formatAmountMinor, MINUS, pluralFormRu } from './format';
import { cx } from './layers';
import { LayerPortal, type LayerStyle, useAnchoredLayer } from './popover';

export const CHART_TEXTS = {
  sum: 'Сумма',
  share: 'Доля',
  income: 'Доход',
  expense: 'Расход',
  transfers: 'Переводы между своими',
  net: 'Чистый поток',
} as const;

// ---- Donut ----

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
}: DonutChartProps) {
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
          <span>{CHART_TEXTS.sum}</span>
          <span className="t-num">{formatAmountMinor(hs.seg.amountMinor ?? hs.seg.value)} ₽</span>
        </div>
        <div className="chart-tip__row">
          <span>{CHART_TEXTS.share}</span>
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

// ---- Sparkline ----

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

// ---- Bars ----

export interface BarDatum {
  label: string;
  shortLabel?: string;
  pos: number;
  neg: number;
  transferIn?: number;
  transferOut?: number;
}
export interface TooltipRow {
  label: ReactNode;
  value: string;
  accent?: string;
}
export interface TooltipContent {
  title: ReactNode;
  sub?: ReactNode;
  rows: readonly TooltipRow[];
  transferSection?: { label: ReactNode; rows: readonly TooltipRow[] };
}

export const barStep = (v: number) => (v === 0 ? 25 : v <= 50 ? 10 : v <= 200 ? 25 : v <= 1000 ? 100 : 500);

export function computeBarScale(data: readonly BarDatum[], withTransfers: boolean) {
  let max = 0;
  let minNet = 0;
  for (const d of data) {
    max = Math.max(max, d.pos, d.neg, withTransfers ? (d.transferIn ?? 0) + (d.transferOut ?? 0) : 0);
    minNet = Math.min(minNet, d.pos - d.neg);
  }
  const top = max === 0 ? 100 : Math.ceil(max / barStep(max)) * barStep(max);
  const bottom = minNet < 0 ? Math.floor(minNet / barStep(top)) * barStep(top) : 0;
  const grid = [0, 1, 2, 3, 4].map((i) => Math.round(bottom + (i / 4) * (top - bottom)));
  return { top, bottom, grid };
}

export function gridLabel(v: number): string {
  const a = Math.abs(v);
  const text = a >= 1000 ? `${Math.round(a / 1000)}k` : String(a);
  return v < 0 ? `${MINUS}${text}` : text;
}

export interface IncomeExpenseBarsProps {
  data: readonly BarDatum[];
  height?: number;
  width?: number;
  showScale?: boolean;
  showNetLine?: boolean;
  netLineDashed?: boolean;
  netLineOpacity?: number;
  netDotFilled?: boolean;
  peakIndex?: number;
  peakLabel?: string;
  peakBg?: string;
  peakFg?: string;
  highlightLast?: boolean;
  showTransfers?: boolean;
  showLegend?: boolean;
  /** The legend's words for income and expense, in the screen's language. */
  legendTexts?: { income: string; expense: string };
  color?: string;
  negColor?: string;
  netColor?: string;
  transferColor?: string;
  transferSoftColor?: string;
  labelStep?: number;
  className?: string;
  style?: CSSProperties;
  preserveAspectRatio?: string;
  ariaLabel?: string;
  tooltipFor?: (datum: BarDatum, index: number) => TooltipContent | null;
  animate?: boolean;
}

const clampTo = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function useMeasuredWidth(given: number | undefined) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [w, setW] = useState(480);
  useEffect(() => {
    if (given !== undefined) return;
    const el = ref.current;
    if (!el) return;
    const read = () => {
      const cw = el.clientWidth;
      if (cw > 0) setW(cw);
    };
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [given]);
  return [ref, given ?? w] as const;
}

export function IncomeExpenseBars(props: IncomeExpenseBarsProps) {
  const { width: givenWidth, className, style, showLegend = false, data, tooltipFor } = props;
  const [ref, width] = useMeasuredWidth(givenWidth);
  const transfersAsked =
    props.showTransfers ?? data.some((d) => (d.transferIn ?? 0) + (d.transferOut ?? 0) > 0);
  const withTransfers = transfersAsked && data.length < 20;
  const netShown = (props.showNetLine ?? true) && data.length >= 2;
  const [hover, setHover] = useState(-1);
  const [tipIndex, setTipIndex] = useState(-1);
  const timers = useRef<{ show?: ReturnType<typeof setTimeout>; hide?: ReturnType<typeof setTimeout> }>({});
  useEffect(
    () => () => {
      clearTimeout(timers.current.show);
      clearTimeout(timers.current.hide);
    },
    [],
  );
  const enter = (i: number) => {
    setHover(i);
    if (!tooltipFor) return;
    clearTimeout(timers.current.hide);
    clearTimeout(timers.current.show);
    if (tipIndex >= 0) setTipIndex(i);
    else timers.current.show = setTimeout(() => setTipIndex(i), 120);
  };
  const leave = () => {
    setHover(-1);
    clearTimeout(timers.current.show);
    timers.current.hide = setTimeout(() => setTipIndex(-1), 80);
  };
  return (
    <div ref={ref} className={cx('chart-bars', className)} style={style}>
      <BarsPlot
        {...props}
        width={width}
        withTransfers={withTransfers}
        netShown={netShown}
        hover={hover}
        tipIndex={tipIndex}
        onEnter={enter}
        onLeave={leave}
      />
      {showLegend ? <BarsLegend transfers={withTransfers} net={netShown} {...props} /> : null}
    </div>
  );
}

export interface BarsPlotProps extends IncomeExpenseBarsProps {
  width: number;
  withTransfers: boolean;
  netShown: boolean;
  hover: number;
  tipIndex: number;
  onEnter: (i: number) => void;
  onLeave: () => void;
}

export function BarsPlot({
  data,
  width,
  height = 180,
  showScale = true,
  netLineDashed = true,
  netLineOpacity = 0.55,
  netDotFilled = false,
  peakIndex,
  peakLabel,
  peakBg,
  peakFg,
  highlightLast = true,
  color = 'var(--pos)',
  negColor = 'var(--neg)',
  netColor = 'var(--brand-700)',
  transferColor = 'var(--chart-transfer)',
  transferSoftColor = 'var(--chart-transfer-soft)',
  labelStep,
  preserveAspectRatio,
  ariaLabel,
  tooltipFor,
  animate = true,
  withTransfers,
  netShown,
  hover,
  tipIndex,
  onEnter,
  onLeave,
}: BarsPlotProps) {
  const left = showScale ? 36 : 8;
  const right = 6;
  const top = 12;
  const bottomRoom = 26;
  const plotW = Math.max(1, width - left - right);
  const plotH = Math.max(1, height - top - bottomRoom);
  const scale = useMemo(() => computeBarScale(data, withTransfers), [data, withTransfers]);
  const span = scale.top - scale.bottom || 1;
  const y = (v: number) => top + plotH - ((v - scale.bottom) / span) * plotH;
  const zeroY = y(0);
  const n = Math.max(1, data.length);
  const slot = plotW / n;
  const pairGap = clampTo(slot * 0.06, 1, 3);
  const tGap = clampTo(slot * 0.14, 2, 7);
  const barW = withTransfers ? clampTo(slot * 0.22, 2, 16) : clampTo(slot * 0.32, 2, 18);
  const groupW = barW * 2 + pairGap + (withTransfers ? tGap + barW : 0);
  const lastIndex = data.length - 1;

  // Labels: every step-th bucket counted back from the last one.
  const labelW = (s: string) => 5.6 * s.length + 6;
  const longest = Math.max(0, ...data.map((d) => labelW(d.label)));
  const stepFull = Math.max(1, Math.ceil(longest / slot));
  const hasShort = data.some((d) => d.shortLabel && d.shortLabel !== d.label);
  const longestShort = Math.max(0, ...data.map((d) => labelW(d.shortLabel ?? d.label)));
  const stepShort = Math.max(1, Math.ceil(longestShort / slot));
  const useShort = hasShort && stepShort < stepFull;
  const step = labelStep ?? (useShort ? stepShort : stepFull);

  const anchorRef = useRef<HTMLSpanElement | null>(null);
  const tipContent =
    tipIndex >= 0 && tooltipFor && data[tipIndex] ? tooltipFor(data[tipIndex]!, tipIndex) : null;
  const svgRef = useRef<SVGSVGElement | null>(null);
  const centre = (i: number) => left + slot * i + slot / 2;
  const pairCentre = (i: number) => left + slot * i + (slot - groupW) / 2 + barW + pairGap / 2;

  const netPts = netShown ? data.map((d, i) => [pairCentre(i), y(d.pos - d.neg)] as const) : [];
  const dim = (i: number) => {
    let o = 1;
    if (hover < 0 && highlightLast && i !== lastIndex) o *= 0.78;
    if (hover >= 0 && i !== hover) o *= highlightLast && i !== lastIndex ? 0.35 * 0.78 : 0.35;
    return o;
  };

  return (
    <div className="chart-bars__plot" style={{ position: 'relative', height }}>
      <svg
        ref={svgRef}
        width={width}
        height={height}
        viewBox={`0 0 ${width} ${height}`}
        preserveAspectRatio={preserveAspectRatio}
        role="img"
        aria-label={ariaLabel}
        onMouseLeave={onLeave}
      >
        {highlightLast && hover < 0 && data.length > 0 ? (
          <rect
            x={left + slot * lastIndex}
            y={top}
            width={slot}
            height={plotH}
            fill="var(--brand-50)"
            opacity={0.5}
            rx={4}
          />
        ) : null}
        {hover >= 0 ? (
          <rect
            x={left + slot * hover}
            y={top}
            width={slot}
            height={plotH}
            fill="var(--paper-2)"
            opacity={0.85}
            rx={4}
          />
        ) : null}
        {scale.grid.map((g, i) => (
          // biome-ignore lint/suspicious/noArrayIndexKey: five fixed gridlines
          <g key={i}>
            <line
              x1={left}
              x2={width - right}
              y1={y(g)}
              y2={y(g)}
              stroke={i === 0 ? 'var(--line-2)' : 'var(--line)'}
              strokeDasharray={i === 0 ? undefined : '2 3'}
            />
            {showScale ? (
              <text x={left - 6} y={y(g) + 3} textAnchor="end" className="chart-grid-label">
                {gridLabel(g)}
              </text>
            ) : null}
          </g>
        ))}
        {data.map((d, i) => {
          const x0 = left + slot * i + (slot - groupW) / 2;
          const incomeH = Math.max(0, zeroY - y(d.pos));
          const expenseH = Math.max(0, zeroY - y(d.neg));
          const tOut = withTransfers ? Math.max(0, zeroY - y(d.transferOut ?? 0)) : 0;
          const tIn = withTransfers ? Math.max(0, zeroY - y(d.transferIn ?? 0)) : 0;
          const grow = (extra: number): CSSProperties | undefined =>
            animate ? { animationDelay: `${i * 60 + extra}ms`, transformOrigin: `0 ${zeroY}px` } : undefined;
          const cls = animate ? 'chart-bar is-animated' : 'chart-bar';
          return (
            // biome-ignore lint/suspicious/noArrayIndexKey: buckets are positional
            <g key={i} opacity={dim(i)}>
              <rect
                className={cls}
                style={grow(0)}
                x={x0}
                y={zeroY - incomeH}
                width={barW}
                height={incomeH}
                rx={2}
                fill={color}
              />
              <rect
                className={cls}
                style={grow(80)}
                x={x0 + barW + pairGap}
                y={zeroY - expenseH}
                width={barW}
                height={expenseH}
                rx={2}
                fill={negColor}
              />
              {withTransfers ? (
                <g className={cls} style={grow(80)}>
                  <rect
                    x={x0 + 2 * barW + pairGap + tGap}
                    y={zeroY - tOut}
                    width={barW}
                    height={tOut}
                    rx={2}
                    fill={transferColor}
                  />
                  <rect
                    x={x0 + 2 * barW + pairGap + tGap}
                    y={zeroY - tOut - tIn}
                    width={barW}
                    height={tIn}
                    rx={2}
                    fill={transferSoftColor}
                  />
                  {tOut > 0 && tIn > 0 ? (
                    <line
                      x1={x0 + 2 * barW + pairGap + tGap}
                      x2={x0 + 3 * barW + pairGap + tGap}
                      y1={zeroY - tOut}
                      y2={zeroY - tOut}
                      stroke="var(--surface)"
                      strokeWidth={1}
                    />
                  ) : null}
                </g>
              ) : null}
            </g>
          );
        })}
        {netShown ? (
          <g opacity={netLineOpacity}>
            <polyline
              points={netPts.map(([px, py]) => `${px},${py}`).join(' ')}
              fill="none"
              stroke={netColor}
              strokeWidth={netLineDashed ? 1.5 : 2}
              strokeDasharray={netLineDashed ? '3 3' : undefined}
            />
            {netPts.map(([px, py], i) => (
              <circle
                // biome-ignore lint/suspicious/noArrayIndexKey: buckets are positional
                key={i}
                cx={px}
                cy={py}
                r={i === peakIndex ? 4.5 : 3}
                fill={netDotFilled ? netColor : 'var(--surface)'}
                stroke={netColor}
                strokeWidth={1.5}
              />
            ))}
          </g>
        ) : null}
        {peakIndex !== undefined && peakLabel && data[peakIndex] ? (
          <g className="s-bars-peak">
            {(() => {
              const d = data[peakIndex]!;
              const px = pairCentre(peakIndex);
              const py = y(d.pos - d.neg) - 26;
              const w = Math.max(40, 7 * peakLabel.length + 14);
              return (
                <>
                  <rect
                    x={px - w / 2}
                    y={py - 9}
                    width={w}
                    height={18}
                    rx={9}
                    fill={peakBg ?? 'var(--peak-fill, var(--biz-900))'}
                  />
                  <text
                    x={px}
                    y={py + 3.5}
                    textAnchor="middle"
                    className="chart-peak-label"
                    fill={peakFg ?? 'var(--peak-on, var(--paper))'}
                  >
                    {peakLabel}
                  </text>
                </>
              );
            })()}
          </g>
        ) : null}
        {data.map((d, i) => {
          if ((lastIndex - i) % step !== 0) return null;
          const strong = i === lastIndex || i === hover;
          return (
            <text
              // biome-ignore lint/suspicious/noArrayIndexKey: buckets are positional
              key={i}
              x={centre(i)}
              y={height - 8}
              textAnchor="middle"
              className={cx('chart-axis-label', strong && 'is-strong')}
              opacity={hover >= 0 && i !== hover ? 0.55 : 1}
            >
              {useShort && labelStep === undefined ? (d.shortLabel ?? d.label) : d.label}
            </text>
          );
        })}
        {data.map((d, i) => (
          // biome-ignore lint/a11y/noStaticElementInteractions: a hover zone per bucket for the tooltip
          <rect
            // biome-ignore lint/suspicious/noArrayIndexKey: buckets are positional
            key={i}
            x={left + slot * i}
            y={0}
            width={slot}
            height={height}
            fill="transparent"
            onMouseEnter={() => onEnter(i)}
          >
            <title>{d.label}</title>
          </rect>
        ))}
      </svg>
      {tipIndex >= 0 ? (
        <span
          ref={anchorRef}
          className="chart-tip-anchor"
          style={{ left: centre(tipIndex), top: top + 12 }}
          aria-hidden="true"
        />
      ) : null}
      {tipContent ? <BarsTooltip key={tipIndex} anchorRef={anchorRef} content={tipContent} /> : null}
    </div>
  );
}

function BarsTooltip({
  anchorRef,
  content,
}: {
  anchorRef: React.RefObject<HTMLSpanElement | null>;
  content: TooltipContent;
}) {
  const layer = useAnchoredLayer<HTMLSpanElement>({
    open: true,
    onClose: () => {},
    keys: false,
    anchor: anchorRef,
    place: (a, vp, measured): LayerStyle => {
      const w = measured?.width ?? 240;
      const h = measured?.height ?? 120;
      const left = clampTo(a.left - w / 2, 8, Math.max(8, vp.width - 8 - w));
      return { left, top: Math.max(8, a.top - h - 12), placement: 'above' };
    },
  });
  return <ChartTooltip layer={layer} {...content} />;
}

export function ChartTooltip({
  layer,
  title,
  sub,
  rows,
  transferSection,
  fixed,
  left,
  top,
}: TooltipContent & {
  layer?: ReturnType<typeof useAnchoredLayer<HTMLSpanElement>>;
  fixed?: boolean;
  left?: number;
  top?: number;
}) {
  const body = (
    <>
      <div className="chart-tip__title">{title}</div>
      {sub !== undefined ? <div className="chart-tip__sub">{sub}</div> : null}
      {rows.map((r, i) => (
        // biome-ignore lint/suspicious/noArrayIndexKey: rows are positional
        <div key={i} className="chart-tip__row">
          <span>{r.label}</span>
          <span className="t-num" style={r.accent ? { color: r.accent } : undefined}>
            {r.value}
          </span>
        </div>
      ))}
      {transferSection ? (
        <>
          <div className="chart-tip__divider">
            <span>{transferSection.label}</span>
          </div>
          {transferSection.rows.map((r, i) => (
            // biome-ignore lint/suspicious/noArrayIndexKey: rows are positional
            <div key={i} className="chart-tip__row">
              <span>{r.label}</span>
              <span className="t-num" style={r.accent ? { color: r.accent } : undefined}>
                {r.value}
              </span>
            </div>
          ))}
        </>
      ) : null}
    </>
  );
  if (layer) {
    return (
      <LayerPortal
        layer={layer as never}
        role="tooltip"
        className="chart-tip chart-tip--layer"
        hiddenUntilMeasured
      >
        {body}
      </LayerPortal>
    );
  }
  return (
    <div
      role="tooltip"
      className={cx('chart-tip chart-tip--layer', fixed && 'is-fixed')}
      style={{ left, top, position: fixed ? 'fixed' : 'absolute' }}
    >
      {body}
    </div>
  );
}

export function BarsLegend({
  transfers,
  net,
  color = 'var(--pos)',
  negColor = 'var(--neg)',
  netColor = 'var(--brand-700)',
  transferColor = 'var(--chart-transfer)',
  legendTexts = CHART_TEXTS,
}: {
  transfers: boolean;
  net: boolean;
  legendTexts?: { income: string; expense: string };
  color?: string;
  negColor?: string;
  netColor?: string;
  transferColor?: string;
}) {
  const item = (c: string, text: string, line = false) => (
    <span className="chart-legend__item">
      <span className={cx('chart-legend__swatch', line && 'is-line')} style={{ background: c }} />
      {text}
    </span>
  );
  return (
    <div className="chart-legend">
      {item(color, legendTexts.income)}
      {item(negColor, legendTexts.expense)}
      {transfers ? item(transferColor, CHART_TEXTS.transfers) : null}
      {net ? item(netColor, CHART_TEXTS.net, true) : null}
    </div>
  );
}

// ---- Top N ----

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

export const counterpartyWord = (n: number) => pluralFormRu(n, ['контрагент', 'контрагента', 'контрагентов']);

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
          ? `${row.name} · ${row.restCount} ${counterpartyWord(row.restCount)}`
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
