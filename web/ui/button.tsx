// The kit's button, apart from the other controls so the first screen's shell takes only it.
import './kit.css';
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';
import { type AppIconName, Icon } from './app-icons';
import { cx } from './layers';
import { ButtonSpinner, LoadingDots } from './loaders';

export type ControlSize = 'sm' | 'md' | 'lg';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'destructive' | 'soft' | 'brand-outline';

const BUTTON_ICON: Record<ControlSize, number> = { sm: 14, md: 16, lg: 18 };
const BUTTON_SPINNER: Record<ControlSize, number> = { sm: 13, md: 15, lg: 17 };
const LIFTING: ReadonlySet<ButtonVariant> = new Set(['primary', 'secondary', 'destructive', 'brand-outline']);

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  variant?: ButtonVariant;
  size?: ControlSize;
  icon?: AppIconName;
  iconRight?: AppIconName;
  full?: boolean;
  type?: 'button' | 'submit' | 'reset';
  loading?: boolean;
  loadingLabel?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({
  variant = 'primary',
  size = 'md',
  icon,
  iconRight,
  full,
  type = 'button',
  disabled,
  loading,
  loadingLabel,
  className,
  children,
  ...rest
}: ButtonProps) {
  const inert = !!disabled || !!loading;
  return (
    <button
      {...rest}
      type={type}
      disabled={inert}
      aria-busy={loading || undefined}
      className={cx(
        'btn',
        `btn--${variant}`,
        `btn--${size}`,
        full && 'btn--full',
        loading && 'is-loading',
        disabled && !loading && 'is-disabled-btn',
        !inert && LIFTING.has(variant) && 'sa-hov-btn',
        className,
      )}
    >
      {loading ? (
        <ButtonSpinner size={BUTTON_SPINNER[size]} />
      ) : icon ? (
        <Icon name={icon} size={BUTTON_ICON[size]} />
      ) : null}
      {loading && loadingLabel !== undefined ? (
        <span className="btn__label">
          {loadingLabel}
          <LoadingDots />
        </span>
      ) : children !== undefined && children !== null ? (
        <span className="btn__label">{children}</span>
      ) : null}
      {!loading && iconRight ? <Icon name={iconRight} size={BUTTON_ICON[size]} /> : null}
    </button>
  );
}
