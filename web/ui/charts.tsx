// Charts drawn as vector graphics: the income and expense bars here; the donut, the sparkline and
// the ranked top-N bar in their own modules, so a screen takes only the charts it draws. They hold
// only hover state and their measured width; animations use dash offsets and transforms.
import './kit.css';
import {
  type CSSProperties,
  type ReactNode,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { MINUS } from './format';
import { useTranslate } from './i18n/react';
import { cx } from './layers';
import { LayerPortal, type LayerStyle, useAnchoredLayer } from './popover';

// Dictionary keys, shown in the interface language.
export const CHART_TEXTS = {
  sum: 'kit.chart.sum',
  share: 'kit.chart.share',
  income: 'kit.chart.income',
  expense: 'kit.chart.expense',
  transfers: 'kit.chart.transfers',
  net: 'kit.chart.net',
} as const;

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
  // Before the first paint: the bars are drawn once at their real width, not at a guess first.
  useLayoutEffect(() => {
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
  legendTexts,
}: {
  transfers: boolean;
  net: boolean;
  legendTexts?: { income: string; expense: string };
  color?: string;
  negColor?: string;
  netColor?: string;
  transferColor?: string;
}) {
  const t = useTranslate();
  const item = (c: string, text: string, line = false) => (
    <span className="chart-legend__item">
      <span className={cx('chart-legend__swatch', line && 'is-line')} style={{ background: c }} />
      {text}
    </span>
  );
  return (
    <div className="chart-legend">
      {item(color, legendTexts?.income ?? t(CHART_TEXTS.income))}
      {item(negColor, legendTexts?.expense ?? t(CHART_TEXTS.expense))}
      {transfers ? item(transferColor, t(CHART_TEXTS.transfers)) : null}
      {net ? item(netColor, t(CHART_TEXTS.net), true) : null}
    </div>
  );
}
