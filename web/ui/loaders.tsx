import './kit.css';
import { useEffect, useState } from 'react';
import { Icon, Logo } from './app-icons';
import { useTranslate } from './i18n/react';
import { cx } from './layers';

export interface LoadingStage {
  key: string;
  label: string;
  sub: string;
}

// Dictionary keys: the loaders show them in the interface language (Russian until it is known).
export const DEFAULT_LOADING_STAGES: readonly LoadingStage[] = ['open', 'book', 'tx', 'done'].map((key) => ({
  key,
  label: `kit.loading.stage.${key}`,
  sub: `kit.loading.stage.${key}.sub`,
}));

export const LOADING_SCREEN_LABEL = 'kit.loading.screen';
export const MINIMAL_LOADER_LABEL = 'kit.loading';

export function Spinner({ size = 18, className }: { size?: number; className?: string }) {
  return (
    <span
      className={cx('qv-spinner', size >= 24 && 'qv-spinner--lg', size <= 14 && 'qv-spinner--sm', className)}
      style={{ width: size, height: size }}
      aria-hidden="true"
    />
  );
}

export function ButtonSpinner({ size = 16, strokeWidth = 2.4 }: { size?: number; strokeWidth?: number }) {
  return (
    <svg
      className="qv-btn-spinner"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      aria-hidden="true"
    >
      <circle cx="12" cy="12" r="9" stroke="currentColor" strokeWidth={strokeWidth} opacity={0.22} />
      <path d="M12 3a9 9 0 0 1 9 9" stroke="currentColor" strokeWidth={strokeWidth} strokeLinecap="round" />
    </svg>
  );
}

export function LoadingDots() {
  return (
    <span className="qv-loading-dots" aria-hidden="true">
      <span>.</span>
      <span>.</span>
      <span>.</span>
    </span>
  );
}

export function LoadingStageRow({
  stage,
  state,
}: {
  stage: LoadingStage;
  state: 'done' | 'active' | 'pending';
}) {
  return (
    <li className={cx('stage-row', `is-${state}`)}>
      <span className="stage-row__mark">
        {state === 'done' ? (
          <Icon name="check" size={14} strokeWidth={2.2} />
        ) : state === 'active' ? (
          <Spinner size={12} />
        ) : null}
      </span>
      <span className="stage-row__label">{stage.label}</span>
    </li>
  );
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

function useAnimatedProgress(enabled: boolean, period: number): number {
  const [f, setF] = useState(0);
  useEffect(() => {
    if (!enabled || typeof requestAnimationFrame === 'undefined') return;
    let frame = 0;
    const start = performance.now();
    const tick = (now: number) => {
      const v = clamp01((now - start) / Math.max(1, period));
      setF(v);
      if (v < 1) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [enabled, period]);
  return f;
}

export interface LoadingScreenProps {
  label?: string;
  stages?: readonly LoadingStage[];
  period?: number;
  progress?: number;
  stageIdx?: number;
  surface?: 'screen' | 'inline';
}

export function LoadingScreen({
  label,
  stages: given,
  period = 2400,
  progress,
  stageIdx,
  surface = 'screen',
}: LoadingScreenProps) {
  const t = useTranslate();
  const stages = given ?? DEFAULT_LOADING_STAGES.map((s) => ({ ...s, label: t(s.label), sub: t(s.sub) }));
  const driven = progress !== undefined || stageIdx !== undefined;
  const animated = useAnimatedProgress(!driven, period);
  const f = driven ? clamp01(progress ?? 0) : animated;
  const last = Math.max(0, stages.length - 1);
  const active =
    stageIdx !== undefined
      ? Math.min(last, Math.max(0, Math.trunc(stageIdx)))
      : Math.min(last, Math.max(0, Math.floor((f * period) / (period / Math.max(1, stages.length)))));
  const pct = Math.round(f * 100);
  const current = stages[active];
  return (
    <div className={cx('loader-screen', `loader-screen--${surface}`)} role="status" aria-live="polite">
      <div className="loader-card">
        <div className="loader-card__head">
          <Logo size={22} showLabel={false} />
          <span className="loader-card__label">{label ?? t(LOADING_SCREEN_LABEL)}</span>
          <span className="loader-card__pct t-num">{pct}%</span>
        </div>
        <div className="loader-bar">
          <span className="loader-bar__fill" style={{ width: `${pct}%` }} />
        </div>
        {current ? <div className="loader-card__sub">{current.sub}</div> : null}
        <ul className="stage-list">
          {stages.map((s, i) => (
            <LoadingStageRow
              key={s.key}
              stage={s}
              state={f >= 1 || i < active ? 'done' : i === active ? 'active' : 'pending'}
            />
          ))}
        </ul>
      </div>
    </div>
  );
}

export function MinimalLoader({
  stages,
  stageIdx = 0,
  label,
}: {
  stages?: readonly LoadingStage[];
  stageIdx?: number;
  label?: string;
}) {
  const t = useTranslate();
  const stage = stages?.length
    ? stages[Math.min(stages.length - 1, Math.max(0, Math.trunc(stageIdx)))]
    : undefined;
  const title = stage?.label ?? label ?? t(MINIMAL_LOADER_LABEL);
  return (
    <div className="minimal-loader" role="status" aria-live="polite">
      <div className="minimal-loader__card">
        <Spinner size={18} />
        <div key={stage?.key ?? title} className="minimal-loader__text sa-rise">
          <div className="minimal-loader__label">{title}</div>
          {stage ? <div className="minimal-loader__sub">{stage.sub}</div> : null}
        </div>
      </div>
    </div>
  );
}

/**
 * The staged card of a screen still reading its data, in the screen's own place: over the whole
 * window it would dim the side bar and take its clicks, so nobody could leave a slow screen.
 */
export function ScreenLoader() {
  return (
    <div className="screen-loader">
      <MinimalLoader />
    </div>
  );
}
