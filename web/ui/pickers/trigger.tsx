// What every picker shares: the button that opens it, the search field in its popover, and its open state.
import '../kit.css';
import {
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
  useEffect,
  useId,
  useRef,
  useState,
} from 'react';
import { Icon } from '../app-icons';
import { cx } from '../layers';

interface TriggerProps {
  variant: 'select' | 'chip';
  label?: ReactNode;
  id: string;
  open: boolean;
  active?: boolean;
  disabled?: boolean;
  invalid?: boolean;
  errorText?: ReactNode;
  className?: string;
  anchorRef: RefObject<HTMLButtonElement | null>;
  popoverId: string;
  onToggle: () => void;
  onKeyDown?: (e: KeyboardEvent<HTMLButtonElement>) => void;
  children: ReactNode;
  ariaLabel?: string;
}

export function PickerTrigger(p: TriggerProps) {
  const button = (
    <button
      ref={p.anchorRef}
      id={p.id}
      type="button"
      disabled={p.disabled}
      aria-haspopup="dialog"
      aria-expanded={p.open}
      aria-controls={p.open ? p.popoverId : undefined}
      aria-invalid={p.invalid || undefined}
      aria-label={p.ariaLabel}
      className={
        p.variant === 'chip'
          ? cx('s-chip-md s-chip-clickable cs-chip', p.active && 's-chip-active', p.open && 's-chip-open')
          : cx('select-trigger select-trigger--md cs-trigger', p.invalid && 'is-invalid', p.open && 'is-open')
      }
      onClick={p.onToggle}
      onKeyDown={(e) => {
        if (e.altKey && e.key === 'ArrowDown' && !p.open) {
          e.preventDefault();
          p.onToggle();
        }
        p.onKeyDown?.(e);
      }}
    >
      {p.children}
      <Icon name="chevronD" size={p.variant === 'chip' ? 13 : 16} className="select-trigger__caret" />
    </button>
  );
  if (p.variant === 'chip') return <span className={p.className}>{button}</span>;
  return (
    <div className={cx('field select-field select-field--full', p.className)}>
      {p.label !== undefined ? (
        <label className="t-label field__label" htmlFor={p.id}>
          {p.label}
        </label>
      ) : null}
      {button}
      {p.invalid && p.errorText ? (
        <div className="field__note field__note--error" role="alert" aria-live="polite">
          {p.errorText}
        </div>
      ) : null}
    </div>
  );
}

export function PopoverSearch({
  value,
  onChange,
  placeholder,
  ariaLabel,
  onKeyDown,
  inputRef,
  activeId,
}: {
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
  ariaLabel: string;
  onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => void;
  inputRef: RefObject<HTMLInputElement | null>;
  activeId?: string;
}) {
  // The active row stays in view while the arrows move it.
  useEffect(() => {
    if (!activeId) return;
    const el = document.getElementById(activeId);
    if (el && typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest' });
  }, [activeId]);
  return (
    <div className="cs-search">
      <Icon name="search" size={15} />
      <input
        ref={inputRef}
        type="search"
        className="cs-search__input"
        value={value}
        placeholder={placeholder}
        aria-label={ariaLabel}
        aria-activedescendant={activeId}
        autoComplete="off"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}

export function usePickerState() {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const searchRef = useRef<HTMLInputElement | null>(null);
  const ids = useId().replace(/:/g, '');
  useEffect(() => {
    if (!open) {
      setQuery('');
      return;
    }
    const f = requestAnimationFrame(() => searchRef.current?.focus({ preventScroll: true }));
    return () => cancelAnimationFrame(f);
  }, [open]);
  return { open, setOpen, query, setQuery, searchRef, ids };
}
