// The place of a figure not read yet: the kit's shimmer, standing still once its read failed.
import { cx, useTranslate } from '@ui/index';

export function FigureSkeleton({
  width = '100%',
  height,
  still,
  round,
  label,
}: {
  width?: number | string;
  height: number;
  /** The read failed: no shimmer promises a figure that is not coming. */
  still?: boolean;
  /** A chip's or badge's rounded place. */
  round?: boolean;
  /** Read out in place of the figure while it loads. */
  label?: string;
}) {
  return (
    <span
      className={cx('ov-skel', !still && 'sa-skel', round && 'is-round')}
      style={{ width, height }}
      data-testid="figure-loading"
      {...(label ? { role: 'status', 'aria-label': label } : { 'aria-hidden': true })}
    />
  );
}

/** A screen's main figure not read yet: its placeholder, or what went wrong once the read failed. */
export function LeadFigure({ failed, width }: { failed: boolean; width: string }) {
  const t = useTranslate();
  return failed ? (
    <span className="ov-figure-failed t-body" role="alert">
      {t('shell.figures.failed')}
    </span>
  ) : (
    <FigureSkeleton width={width} height={44} label={t('shell.figures.loading')} />
  );
}
