// The drawer conventions every side panel follows: a panel over a backdrop, Escape cancels,
// Ctrl/Cmd+Enter submits, two-click deletion, busy labels on the buttons.
import './kit.css';
import { type CSSProperties, type ReactNode, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { sanitizeAmountInput } from './amount';
import { type AppIconName, Icon } from './app-icons';
import { Button, type ControlSize, TextField } from './controls';
import { currencySymbol } from './format';
import { useBusyAction } from './hooks';
import { cx, useLayerKeys } from './layers';
import { useIsMobile } from './useIsMobile';

export const DRAWER_HINT = 'Esc · отменить · ⌘↵ · сохранить';
export const DRAWER_CANCEL_LABEL = 'Отмена';
export const DRAWER_SAVE_LABEL = 'Сохранить';
export const BUSY_LABELS = { save: 'Сохраняем', create: 'Создаём', delete: 'Удаляем' } as const;
export const DELETE_LABEL = 'Удалить';
export const DELETE_CONFIRM_LABEL = 'Да, удалить';

export interface DrawerShellProps {
  title: ReactNode;
  subtitle?: ReactNode;
  eyebrow?: ReactNode;
  icon?: AppIconName;
  /** Escape, the backdrop and the close buttons. */
  onCancel: () => void;
  /** Ctrl+Enter or Cmd+Enter; also the save button of the narrow top bar. */
  onSubmit?: () => void;
  submitLabel?: ReactNode;
  /** The keyboard hint under the title, in the words of the drawer's own dictionary. */
  hint?: ReactNode;
  /** While busy the drawer neither cancels nor submits. */
  busy?: boolean;
  children?: ReactNode;
  footer?: ReactNode;
  /** Above the body, under the header: the error banner of a failed save. */
  banner?: ReactNode;
  width?: number;
  className?: string;
  'aria-label'?: string;
}

export function isSubmitChord(e: { key: string; ctrlKey: boolean; metaKey: boolean }): boolean {
  return e.key === 'Enter' && (e.ctrlKey || e.metaKey);
}

export function DrawerShell({
  title,
  subtitle,
  eyebrow,
  icon,
  onCancel,
  onSubmit,
  submitLabel = DRAWER_SAVE_LABEL,
  hint = DRAWER_HINT,
  busy,
  children,
  footer,
  banner,
  width = 520,
  className,
  ...rest
}: DrawerShellProps) {
  const mobile = useIsMobile();
  const panel = useRef<HTMLDivElement>(null);
  useLayerKeys(true, (e) => {
    if (e.key === 'Escape') {
      if (!busy) onCancel();
      return true;
    }
    if (isSubmitChord(e)) {
      if (!busy && onSubmit) onSubmit();
      return true;
    }
    return false;
  });

  // Focus moves into the drawer and returns where it was when the drawer goes.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = panel.current;
    if (el && !el.contains(document.activeElement)) el.focus({ preventScroll: true });
    return () => {
      if (before && typeof before.focus === 'function' && document.contains(before))
        before.focus({ preventScroll: true });
    };
  }, []);

  const view = (
    <div className={cx('drawer-root', mobile && 'is-mobile')}>
      <div
        className="drawer-backdrop"
        aria-hidden="true"
        onMouseDown={() => (busy ? undefined : onCancel())}
      />
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={rest['aria-label'] ?? (typeof title === 'string' ? title : undefined)}
        aria-busy={busy || undefined}
        tabIndex={-1}
        className={cx('drawer-panel', className)}
        style={{ '--drawer-w': `${width}px` } as CSSProperties}
      >
        {mobile ? (
          <div className="drawer-topbar">
            <button
              type="button"
              className="s-icon-btn"
              aria-label={DRAWER_CANCEL_LABEL}
              disabled={busy}
              onClick={onCancel}
            >
              <Icon name="chevronL" size={20} />
            </button>
            <div className="drawer-topbar__title">{title}</div>
            {onSubmit ? (
              <Button size="sm" onClick={onSubmit} loading={busy} disabled={busy}>
                {submitLabel}
              </Button>
            ) : (
              <span className="drawer-topbar__spacer" />
            )}
          </div>
        ) : (
          <div className="drawer-header">
            {icon ? (
              <span className="drawer-header__icon">
                <Icon name={icon} size={18} />
              </span>
            ) : null}
            <div className="drawer-header__text">
              {eyebrow !== undefined ? <div className="drawer-header__eyebrow">{eyebrow}</div> : null}
              <h2 className="drawer-header__title">{title}</h2>
              {subtitle !== undefined ? <div className="drawer-header__subtitle">{subtitle}</div> : null}
              <span className="drawer-header__hint">{hint}</span>
            </div>
            <button
              type="button"
              className="s-icon-btn"
              aria-label={DRAWER_CANCEL_LABEL}
              disabled={busy}
              onClick={onCancel}
            >
              <Icon name="x" size={18} />
            </button>
          </div>
        )}
        {mobile && subtitle !== undefined ? <div className="drawer-mobile-subtitle">{subtitle}</div> : null}
        {banner ? <div className="drawer-banner">{banner}</div> : null}
        <div className="drawer-body">{children}</div>
        {footer ? <div className="drawer-footer">{footer}</div> : null}
      </div>
    </div>
  );
  return typeof document === 'undefined' ? view : createPortal(view, document.body);
}

export interface ConfirmDeleteButtonProps {
  onConfirm: () => Promise<unknown> | unknown;
  label?: ReactNode;
  confirmLabel?: ReactNode;
  busyLabel?: ReactNode;
  /** Busy from outside (the drawer's own delete action); the button adds its own while it runs. */
  busy?: boolean;
  disabled?: boolean;
  size?: ControlSize;
  /** The armed state ends by itself after this long without the second click. */
  disarmAfterMs?: number;
  className?: string;
}

/** Deletion takes two clicks: the first arms, the second runs onConfirm once. */
export function ConfirmDeleteButton({
  onConfirm,
  label = DELETE_LABEL,
  confirmLabel = DELETE_CONFIRM_LABEL,
  busyLabel = BUSY_LABELS.delete,
  busy: busyOutside,
  disabled,
  size = 'md',
  disarmAfterMs = 5000,
  className,
}: ConfirmDeleteButtonProps) {
  const [armed, setArmed] = useState(false);
  const [run, busyOwn] = useBusyAction(async () => {
    await onConfirm();
  });
  const busy = busyOwn || !!busyOutside;
  useEffect(() => {
    if (!armed || busy) return;
    const t = setTimeout(() => setArmed(false), disarmAfterMs);
    return () => clearTimeout(t);
  }, [armed, busy, disarmAfterMs]);

  if (!armed && !busy) {
    return (
      <Button
        variant="ghost"
        size={size}
        icon="trash"
        disabled={disabled}
        className={cx('btn-delete', className)}
        onClick={() => setArmed(true)}
      >
        {label}
      </Button>
    );
  }
  return (
    <span className={cx('btn-delete-confirm', className)}>
      <Button
        variant="destructive"
        size={size}
        icon="trash"
        loading={busy}
        loadingLabel={busyLabel}
        disabled={disabled}
        onClick={() => {
          run().catch((err: unknown) => {
            // The owner shows the failure in its banner; the button only leaves its armed state.
            console.error('[quorva] delete failed:', err);
            setArmed(false);
          });
        }}
      >
        {confirmLabel}
      </Button>
    </span>
  );
}

export interface AmountFieldProps {
  value: string;
  onChange: (text: string) => void;
  currency?: string;
  label?: ReactNode;
  placeholder?: string;
  hint?: ReactNode;
  error?: ReactNode | boolean;
  size?: ControlSize;
  autoFocus?: boolean;
  disabled?: boolean;
  id?: string;
  name?: string;
  className?: string;
  onBlur?: () => void;
  'aria-label'?: string;
}

/** A money amount as typed text; the owner parses it with the money primitives on save. */
export function AmountField({
  value,
  onChange,
  currency,
  placeholder = '0,00',
  size = 'lg',
  className,
  ...rest
}: AmountFieldProps) {
  return (
    <TextField
      {...rest}
      size={size}
      className={cx('s-amount-field', className)}
      value={value}
      placeholder={placeholder}
      inputMode="decimal"
      autoComplete="off"
      onChange={(text) => onChange(sanitizeAmountInput(text))}
      suffix={currency ? currencySymbol(currency) : undefined}
    />
  );
}
