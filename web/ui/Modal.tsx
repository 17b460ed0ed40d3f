import './kit.css';
import { type ReactNode, useId, useRef } from 'react';
import { createPortal } from 'react-dom';
import { type AppIconName, Icon } from './app-icons';
import { useDialogFocus } from './dialog-focus';
import { useTranslate } from './i18n/react';
import { cx, useLayerKeys } from './layers';

export type ModalSize = 'sm' | 'md' | 'lg' | 'xl' | 'preview';

export interface ModalProps {
  children?: ReactNode;
  title?: ReactNode;
  subtitle?: ReactNode;
  eyebrow?: ReactNode;
  icon?: AppIconName;
  tone?: 'default' | 'destructive';
  size?: ModalSize;
  onClose?: () => void;
  footer?: ReactNode;
  fullHeight?: boolean;
  closeOnEsc?: boolean;
  className?: string;
  /** Raises the dialog above other dialogs and drawers (a quick-create opened from a drawer). */
  elevated?: boolean;
  'aria-label'?: string;
}

/** A centred dialog over a dimmed backdrop; without onClose it cannot be dismissed. */
export function Modal({
  children,
  title,
  subtitle,
  eyebrow,
  icon,
  tone = 'default',
  size = 'md',
  onClose,
  footer,
  fullHeight,
  closeOnEsc = true,
  className,
  elevated,
  ...rest
}: ModalProps) {
  const t = useTranslate();
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  useLayerKeys(true, (e) => {
    if (e.key !== 'Escape') return false;
    if (onClose && closeOnEsc) {
      onClose();
      return true;
    }
    return false;
  });
  const header =
    title !== undefined || subtitle !== undefined || eyebrow !== undefined || icon !== undefined || !!onClose;
  const destructive = tone === 'destructive';
  const dialog = (
    // biome-ignore lint/a11y/noStaticElementInteractions: a press on the backdrop itself closes
    <div
      className={cx('smodal-backdrop', elevated && 'smodal-backdrop--elevated')}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && onClose) onClose();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-labelledby={title !== undefined ? titleId : undefined}
        aria-label={title === undefined ? rest['aria-label'] : undefined}
        className={cx(
          'smodal',
          `smodal--${size}`,
          fullHeight && 'smodal--full-height',
          destructive && 'smodal--destructive',
          className,
        )}
      >
        {header ? (
          <div className="smodal-header">
            {icon ? (
              <span className="smodal-icon">
                <Icon name={icon} size={20} />
              </span>
            ) : null}
            <div className="smodal-heading">
              {eyebrow !== undefined ? <div className="smodal-eyebrow">{eyebrow}</div> : null}
              {title !== undefined ? (
                <h2 id={titleId} className="smodal-title">
                  {title}
                </h2>
              ) : null}
              {subtitle !== undefined ? <div className="smodal-subtitle">{subtitle}</div> : null}
            </div>
            {onClose ? (
              <button
                type="button"
                className="s-icon-btn smodal-close"
                aria-label={t('common.close')}
                onClick={onClose}
              >
                <Icon name="x" size={18} />
              </button>
            ) : null}
          </div>
        ) : null}
        <div className="smodal-body">{children}</div>
        {footer ? <div className="smodal-footer">{footer}</div> : null}
      </div>
    </div>
  );
  return typeof document === 'undefined' ? dialog : createPortal(dialog, document.body);
}
