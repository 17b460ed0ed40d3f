// The drawer conventions every side panel follows: a panel over a backdrop, Escape cancels,
// Ctrl/Cmd+Enter submits, two-click deletion, busy labels on the buttons.
import './kit.css';
import { type ReactNode, useEffect, useState } from 'react';
import { sanitizeAmountInput } from './amount';
import { Button, type ControlSize, TextField } from './controls';
import { BUSY_LABELS, DELETE_CONFIRM_LABEL, DELETE_LABEL } from './drawer-shell';
import { currencySymbol } from './format';
import { useBusyAction } from './hooks';
import { useTranslate } from './i18n/react';
import { cx } from './layers';

export * from './drawer-shell';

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
  label,
  confirmLabel,
  busyLabel,
  busy: busyOutside,
  disabled,
  size = 'md',
  disarmAfterMs = 5000,
  className,
}: ConfirmDeleteButtonProps) {
  const t = useTranslate();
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
        {label ?? t(DELETE_LABEL)}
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
        loadingLabel={busyLabel ?? t(BUSY_LABELS.delete)}
        disabled={disabled}
        onClick={() => {
          run().catch((err: unknown) => {
            // The owner shows the failure in its banner; the button only leaves its armed state.
            console.error('[quorva] delete failed:', err);
            setArmed(false);
          });
        }}
      >
        {confirmLabel ?? t(DELETE_CONFIRM_LABEL)}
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
