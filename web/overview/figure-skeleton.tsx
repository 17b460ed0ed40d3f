// The place of a figure not read yet: the kit's shimmer, standing still once its read failed.
import { cx } from '@ui/index';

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
