// The controls that show rather than edit: card, chip, badge and alert.
import './kit.css';
import type { CSSProperties, KeyboardEvent as ReactKeyboardEvent, ReactNode, Ref } from 'react';
import { type AppIconName, Icon } from './app-icons';
import { useTranslate } from './i18n/react';
import { cx } from './layers';

interface Styled {
  className?: string;
  style?: CSSProperties;
}

// ---- Card ----

export interface CardProps extends Styled {
  children?: ReactNode;
  padding?: string | number;
  raised?: boolean;
  onClick?: () => void;
  onKeyDown?: (e: ReactKeyboardEvent<HTMLDivElement>) => void;
  role?: string;
  tabIndex?: number;
  'aria-label'?: string;
}

export function Card({
  children,
  padding = 'var(--s-5)',
  raised,
  onClick,
  onKeyDown,
  className,
  style,
  ...rest
}: CardProps) {
  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: the owner passes role and tabIndex with onClick
    <div
      {...rest}
      onClick={onClick}
      onKeyDown={onKeyDown}
      className={cx('card', raised && 'card--raised', onClick && 'card--clickable sa-card-hov', className)}
      style={{ padding, ...style }}
    >
      {children}
    </div>
  );
}

// ---- Chip ----

export interface ChipProps extends Styled {
  children?: ReactNode;
  color?: string;
  icon?: AppIconName;
  active?: boolean;
  size?: 'sm' | 'md';
  open?: boolean;
  onClick?: () => void;
  title?: string;
  'aria-label'?: string;
  'aria-haspopup'?: 'listbox' | 'dialog' | 'menu' | boolean;
  'aria-expanded'?: boolean;
  'aria-controls'?: string;
  'aria-pressed'?: boolean;
  disabled?: boolean;
  id?: string;
  ref?: Ref<HTMLButtonElement>;
}

/** A colour given as a hex value gets its alpha suffixes; any other colour uses a colour mix. */
function alpha(color: string, hexSuffix: string, percent: number): string {
  return /^#[0-9a-f]{6}$/i.test(color)
    ? `${color}${hexSuffix}`
    : `color-mix(in srgb, ${color} ${percent}%, transparent)`;
}

export function Chip({
  children,
  color,
  icon,
  active,
  size = 'sm',
  open,
  onClick,
  className,
  style,
  ref,
  ...rest
}: ChipProps) {
  const tinted: CSSProperties = {};
  if (color && !active) {
    tinted.background = alpha(color, '20', 12.5);
    tinted.color = color;
    if (size === 'md') tinted.borderColor = alpha(color, '40', 25);
  }
  const classes = cx(
    size === 'md' ? 's-chip-md' : 's-chip',
    active && 's-chip-active',
    open && 's-chip-open',
    onClick && 's-chip-clickable',
    className,
  );
  const content = (
    <>
      {icon ? <Icon name={icon} size={size === 'md' ? 13 : 12} /> : null}
      {children !== undefined ? <span className="s-chip__label">{children}</span> : null}
    </>
  );
  if (onClick) {
    return (
      <button
        ref={ref}
        type="button"
        {...rest}
        onClick={onClick}
        className={classes}
        style={{ ...tinted, ...style }}
      >
        {content}
      </button>
    );
  }
  return (
    <span className={classes} style={{ ...tinted, ...style }} title={rest.title} id={rest.id}>
      {content}
    </span>
  );
}

// ---- Badge ----

export type BadgeTone = 'neutral' | 'brand' | 'pos' | 'neg' | 'warn' | 'info' | 'biz';

export function Badge({
  children,
  tone = 'neutral',
  className,
  style,
}: Styled & { children?: ReactNode; tone?: BadgeTone }) {
  return (
    <span className={cx('s-badge', `s-badge--${tone}`, className)} style={style}>
      {children}
    </span>
  );
}

// ---- Alert ----

export type AlertTone = 'info' | 'pos' | 'neg' | 'warn' | 'biz';
const ALERT_ICONS: Record<AlertTone, AppIconName> = {
  info: 'sparkle',
  pos: 'check',
  neg: 'x',
  warn: 'bell',
  biz: 'info',
};

export interface AlertProps extends Styled {
  tone?: AlertTone;
  title?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  onClose?: () => void;
}

export function Alert({ tone = 'info', title, children, actions, onClose, className, style }: AlertProps) {
  const t = useTranslate();
  return (
    <div role="alert" className={cx('s-alert', `s-alert--${tone}`, className)} style={style}>
      <Icon name={ALERT_ICONS[tone]} size={18} className="s-alert__icon" />
      <div className="s-alert__body">
        {title !== undefined ? <div className="s-alert__title">{title}</div> : null}
        {children !== undefined ? <div className="s-alert__text">{children}</div> : null}
      </div>
      {actions ? <div className="s-alert__actions">{actions}</div> : null}
      {onClose ? (
        <button type="button" className="s-icon-btn" aria-label={t('common.close')} onClick={onClose}>
          <Icon name="x" size={16} />
        </button>
      ) : null}
    </div>
  );
}
