// A member's initials on a coloured disc; its styles are the kit's.
import type { CSSProperties } from 'react';
import { cx } from './layers';

export function avatarInitials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? '')
    .join('')
    .toLocaleUpperCase('ru');
}

export function Avatar({
  name,
  color = 'var(--brand-500)',
  size = 28,
  className,
  style,
}: {
  className?: string;
  style?: CSSProperties;
  name: string;
  color?: string;
  size?: number;
}) {
  return (
    <span
      className={cx('s-avatar', className)}
      title={name}
      style={{ width: size, height: size, background: color, fontSize: Math.round(0.42 * size), ...style }}
    >
      {avatarInitials(name)}
    </span>
  );
}
