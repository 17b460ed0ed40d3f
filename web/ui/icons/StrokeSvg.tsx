import type { CSSProperties } from 'react';

export interface StrokeSvgProps {
  paths: readonly string[];
  size?: number;
  strokeWidth?: number;
  color?: string;
  title?: string;
  className?: string;
  style?: CSSProperties;
}

/** An outline drawing on the 24 × 24 grid: stroke only, round caps and joins. */
export function StrokeSvg({
  paths,
  size = 24,
  strokeWidth = 1.5,
  color = 'currentColor',
  title,
  className,
  style,
}: StrokeSvgProps) {
  const a11y = title ? { role: 'img', 'aria-label': title } : { 'aria-hidden': true as const };
  return (
    // biome-ignore lint/a11y/noSvgWithoutTitle: titled when it carries meaning, hidden otherwise
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color}
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      style={style}
      focusable="false"
      {...a11y}
    >
      {title ? <title>{title}</title> : null}
      {paths.map((d, i) => (
        // Paths of one drawing never reorder.
        // biome-ignore lint/suspicious/noArrayIndexKey: static drawing
        <path key={i} d={d} />
      ))}
    </svg>
  );
}
