// The side panel itself: over a backdrop, Escape cancels, Ctrl/Cmd+Enter submits. Apart from the
// drawers' fields so the shell, which hosts every drawer, starts without them.
import './kit.css';
import { type CSSProperties, type ReactNode, useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { type AppIconName, Icon } from './app-icons';
import { Button } from './button';
import { useDialogFocus } from './dialog-focus';
import { useTranslate } from './i18n/react';
import { cx, useLayerKeys } from './layers';
import { unsavedInput } from './unsaved-input';
import { useIsMobile } from './useIsMobile';

// Dictionary keys, shown in the interface language.
export const DRAWER_HINT = 'kit.drawer.hint';
export const DRAWER_CANCEL_LABEL = 'kit.drawer.cancel';
export const DRAWER_SAVE_LABEL = 'kit.drawer.save';
export const BUSY_LABELS = {
  save: 'kit.busy.save',
  create: 'kit.busy.create',
  delete: 'kit.busy.delete',
} as const;
export const DELETE_LABEL = 'kit.delete';
export const DELETE_CONFIRM_LABEL = 'kit.delete.confirm';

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
  submitLabel: submitText,
  hint: hintText,
  busy,
  children,
  footer,
  banner,
  width = 520,
  className,
  ...rest
}: DrawerShellProps) {
  const t = useTranslate();
  const submitLabel = submitText ?? t(DRAWER_SAVE_LABEL);
  const hint = hintText ?? t(DRAWER_HINT);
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

  useDialogFocus(panel);
  // Typing into the drawer makes it hold unsaved input until it closes.
  const holder = useRef({});
  useEffect(() => {
    const h = holder.current;
    return () => unsavedInput.release(h);
  }, []);
  const typed = () => unsavedInput.hold(holder.current);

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
        onInputCapture={typed}
        onChangeCapture={typed}
      >
        {mobile ? (
          <div className="drawer-topbar">
            <button
              type="button"
              className="s-icon-btn"
              aria-label={t(DRAWER_CANCEL_LABEL)}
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
              aria-label={t(DRAWER_CANCEL_LABEL)}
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
