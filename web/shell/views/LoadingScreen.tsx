// The start-up loading card: label, percentage, bar and stages. Stands in until the kit's
// loading screen is on the main line.
import { useEffect, useState } from 'react';
import type { LoadingStage } from '../state';

export const LOADING_DEFAULT_LABEL = 'Загрузка данных';
export const DEFAULT_LOADING_STAGES: readonly LoadingStage[] = [
  { key: 'db', label: 'Открытие базы', sub: 'SQLite · локально' },
  { key: 'pull', label: 'Загрузка книги', sub: 'счета · операции · категории' },
  { key: 'ready', label: 'Готово', sub: 'сохранено локально' },
];

export interface LoadingScreenProps {
  label?: string;
  stages?: readonly LoadingStage[];
  period?: number;
  progress?: number;
  stageIdx?: number;
}

export function LoadingScreen({
  label = LOADING_DEFAULT_LABEL,
  stages = DEFAULT_LOADING_STAGES,
  period = 2400,
  progress,
  stageIdx,
}: LoadingScreenProps) {
  const driven = progress !== undefined || stageIdx !== undefined;
  const [animated, setAnimated] = useState(0);
  useEffect(() => {
    if (driven) return;
    const start = performance.now();
    let id = 0;
    const frame = (t: number) => {
      const f = Math.min(1, (t - start) / period);
      setAnimated(f);
      if (f < 1) id = requestAnimationFrame(frame);
    };
    id = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(id);
  }, [driven, period]);
  const f = driven ? Math.min(1, Math.max(0, progress ?? 0)) : animated;
  const last = stages.length - 1;
  const active =
    stageIdx !== undefined
      ? Math.min(last, Math.max(0, stageIdx))
      : Math.min(last, Math.floor(f * stages.length));
  const pct = Math.round(f * 100);
  return (
    <div className="loading-screen" role="status" aria-live="polite" data-testid="loading-screen">
      <div className="loading-card">
        <div className="loading-head">
          <span>{label}</span>
          <span className="t-num">{pct}%</span>
        </div>
        <div className="loading-bar">
          <span style={{ width: `${pct}%` }} />
        </div>
        <div className="loading-sub">{stages[active]?.sub}</div>
        <ul className="loading-stages">
          {stages.map((s, i) => (
            <li key={s.key} data-state={f >= 1 || i < active ? 'done' : i === active ? 'active' : 'pending'}>
              {f >= 1 || i < active ? '✓ ' : i === active ? '• ' : ''}
              {s.label}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
