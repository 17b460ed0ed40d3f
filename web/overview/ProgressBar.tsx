// The bar under a budget or a category's share.
import './overview.css';

export function ProgressBar({ pct, color, testId }: { pct: number; color: string; testId?: string }) {
  return (
    <div className="ov-bar" data-testid={testId}>
      <div
        className="ov-bar__fill"
        style={{ width: `${Math.max(0, Math.min(100, pct))}%`, background: color }}
      />
    </div>
  );
}
