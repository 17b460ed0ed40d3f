// The primitive controls. Views with properties: they keep only transient interface state and report
// every change through callbacks. Sizes and colours live in kit.css as classes over the tokens.
import './kit.css';
import {
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type Ref,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { Icon } from './app-icons';
import type { ControlSize } from './button';
import { useTranslate } from './i18n/react';
import { cx } from './layers';
import { useIsMobile } from './useIsMobile';

export { Avatar, avatarInitials } from './avatar';
// The button lives apart so the shell's own views take it without the other controls, and the
// cards, chips, badges and alerts so the first screens take them without the form controls.
export { Button, type ButtonProps, type ButtonVariant, type ControlSize } from './button';
export {
  Alert,
  type AlertProps,
  type AlertTone,
  Badge,
  type BadgeTone,
  Card,
  type CardProps,
  Chip,
  type ChipProps,
} from './surfaces';

interface Styled {
  className?: string;
  style?: CSSProperties;
}

// ---- TextField ----

export interface TextFieldProps extends Styled {
  label?: ReactNode;
  value?: string;
  defaultValue?: string;
  onChange?: (value: string) => void;
  onBlur?: () => void;
  onFocus?: () => void;
  onKeyDown?: (e: ReactKeyboardEvent<HTMLInputElement>) => void;
  placeholder?: string;
  hint?: ReactNode;
  error?: ReactNode | boolean;
  prefix?: ReactNode;
  suffix?: ReactNode;
  type?: string;
  size?: ControlSize;
  disabled?: boolean;
  readOnly?: boolean;
  autoFocus?: boolean;
  id?: string;
  name?: string;
  inputMode?: 'text' | 'decimal' | 'numeric' | 'tel' | 'search' | 'email' | 'url' | 'none';
  autoComplete?: string;
  maxLength?: number;
  inputRef?: Ref<HTMLInputElement>;
  'aria-label'?: string;
  inputClassName?: string;
  /** Typed codes and links: no spell checking, capitals or correction. */
  verbatim?: boolean;
}

export function TextField({
  label,
  value,
  defaultValue,
  onChange,
  onBlur,
  onFocus,
  onKeyDown,
  placeholder,
  hint,
  error,
  prefix,
  suffix,
  type = 'text',
  size = 'md',
  disabled,
  readOnly,
  autoFocus,
  id,
  name,
  inputMode,
  autoComplete,
  maxLength,
  inputRef,
  className,
  style,
  inputClassName,
  ...rest
}: TextFieldProps) {
  const auto = useId();
  const inputId = id ?? `s-input-${auto.replace(/:/g, '')}`;
  const noteId = `${inputId}-note`;
  const errorText = typeof error === 'boolean' ? null : (error ?? null);
  const invalid = !!error;
  const note = errorText ?? hint ?? null;
  return (
    <div className={cx('field', `field--${size}`, className)} style={style}>
      {label !== undefined ? (
        <label className="t-label field__label" htmlFor={inputId}>
          {label}
        </label>
      ) : null}
      <div
        className={cx(
          'field__box',
          invalid && 'is-invalid',
          disabled && 'is-disabled-field',
          'sa-focusable-within',
        )}
      >
        {prefix !== undefined ? <span className="field__affix">{prefix}</span> : null}
        <input
          ref={inputRef}
          id={inputId}
          name={name}
          type={type}
          className={cx('field__input t-num', inputClassName)}
          value={value}
          defaultValue={defaultValue}
          onChange={onChange ? (e) => onChange(e.target.value) : undefined}
          onBlur={onBlur}
          onFocus={onFocus}
          onKeyDown={onKeyDown}
          placeholder={placeholder}
          disabled={disabled}
          readOnly={readOnly}
          // biome-ignore lint/a11y/noAutofocus: the owner asks for it
          autoFocus={autoFocus}
          inputMode={inputMode}
          autoComplete={autoComplete}
          maxLength={maxLength}
          aria-invalid={invalid || undefined}
          aria-describedby={note !== null ? noteId : undefined}
          aria-label={rest['aria-label']}
          spellCheck={rest.verbatim ? false : undefined}
          autoCapitalize={rest.verbatim ? 'off' : undefined}
          autoCorrect={rest.verbatim ? 'off' : undefined}
        />
        {suffix !== undefined ? <span className="field__affix">{suffix}</span> : null}
      </div>
      {errorText !== null ? (
        <div id={noteId} className="field__note field__note--error" role="alert" aria-live="polite">
          {errorText}
        </div>
      ) : hint !== undefined && hint !== null ? (
        <div id={noteId} className="field__note">
          {hint}
        </div>
      ) : null}
    </div>
  );
}

// ---- Checkbox, Radio, Switch ----

function useOwnOrGiven(given: boolean | undefined, initial = false): [boolean, (v: boolean) => void] {
  const [own, setOwn] = useState(initial);
  return [given ?? own, setOwn];
}

export interface CheckboxProps extends Styled {
  label?: ReactNode;
  checked?: boolean;
  defaultChecked?: boolean;
  indeterminate?: boolean;
  disabled?: boolean;
  hint?: ReactNode;
  onChange?: (value: boolean) => void;
  id?: string;
}

export function Checkbox({
  label,
  checked,
  defaultChecked,
  indeterminate,
  disabled,
  hint,
  onChange,
  id,
  className,
  style,
}: CheckboxProps) {
  const [on, setOwn] = useOwnOrGiven(checked, defaultChecked);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (input.current) input.current.indeterminate = !!indeterminate;
  }, [indeterminate]);
  const filled = on || !!indeterminate;
  return (
    <label className={cx('s-check', disabled && 'is-disabled-check', className)} style={style}>
      <input
        ref={input}
        id={id}
        type="checkbox"
        className="visually-hidden"
        checked={on}
        disabled={disabled}
        onChange={(e) => {
          if (disabled) return;
          setOwn(e.target.checked);
          onChange?.(e.target.checked);
        }}
      />
      <span className={cx('s-check__box', filled && 'is-on')} aria-hidden="true">
        {indeterminate ? (
          <span className="s-check__bar" />
        ) : on ? (
          <Icon name="check" size={14} strokeWidth={2.5} />
        ) : null}
      </span>
      {label !== undefined || hint !== undefined ? (
        <span className="s-check__text">
          {label !== undefined ? <span className="s-check__label">{label}</span> : null}
          {hint !== undefined ? <span className="s-check__hint">{hint}</span> : null}
        </span>
      ) : null}
    </label>
  );
}

export interface RadioProps extends Styled {
  label?: ReactNode;
  checked?: boolean;
  disabled?: boolean;
  hint?: ReactNode;
  onClick?: () => void;
  name?: string;
}

export function Radio({ label, checked, disabled, hint, onClick, name, className, style }: RadioProps) {
  return (
    <label className={cx('s-check s-radio', disabled && 'is-disabled-check', className)} style={style}>
      <input
        type="radio"
        name={name}
        className="visually-hidden"
        checked={!!checked}
        disabled={disabled}
        onChange={() => {
          if (!disabled) onClick?.();
        }}
      />
      <span className={cx('s-radio__circle', checked && 'is-on')} aria-hidden="true">
        {checked ? <span className="s-radio__dot" /> : null}
      </span>
      {label !== undefined || hint !== undefined ? (
        <span className="s-check__text">
          {label !== undefined ? <span className="s-check__label">{label}</span> : null}
          {hint !== undefined ? <span className="s-check__hint">{hint}</span> : null}
        </span>
      ) : null}
    </label>
  );
}

export interface SwitchProps extends Styled {
  checked?: boolean;
  defaultChecked?: boolean;
  disabled?: boolean;
  label?: ReactNode;
  hint?: ReactNode;
  size?: 'sm' | 'md';
  onChange?: (value: boolean) => void;
  id?: string;
  'aria-label'?: string;
}

export function Switch({
  checked,
  defaultChecked,
  disabled,
  label,
  hint,
  size = 'md',
  onChange,
  id,
  className,
  style,
  ...rest
}: SwitchProps) {
  const [on, setOwn] = useOwnOrGiven(checked, defaultChecked);
  const labelId = useId();
  return (
    <div className={cx('s-switch-row', disabled && 'is-disabled-check', className)} style={style}>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={on}
        aria-labelledby={label !== undefined ? labelId : undefined}
        aria-label={rest['aria-label']}
        disabled={disabled}
        className={cx('s-switch', `s-switch--${size}`, on && 'is-on')}
        onClick={() => {
          if (disabled) return;
          setOwn(!on);
          onChange?.(!on);
        }}
      >
        <span className="s-switch__knob" />
      </button>
      {label !== undefined || hint !== undefined ? (
        <span className="s-check__text">
          {label !== undefined ? (
            <span id={labelId} className="s-check__label">
              {label}
            </span>
          ) : null}
          {hint !== undefined ? <span className="s-check__hint">{hint}</span> : null}
        </span>
      ) : null}
    </div>
  );
}

// ---- SegmentedControl ----

export type SegmentOption<V extends string = string> =
  V | { value: V; label: ReactNode; disabled?: boolean; title?: string };

export interface SegmentedControlProps<V extends string> extends Styled {
  options: readonly SegmentOption<V>[];
  value: V;
  onChange: (value: V) => void;
  size?: ControlSize;
  variant?: 'plain' | 'outlined';
  full?: boolean;
  'aria-label'?: string;
}

export function SegmentedControl<V extends string>({
  options,
  value,
  onChange,
  size = 'md',
  variant = 'plain',
  full,
  className,
  style,
  ...rest
}: SegmentedControlProps<V>) {
  const items = options.map((o) => (typeof o === 'string' ? { value: o, label: o as ReactNode } : o));
  const track = useRef<HTMLDivElement>(null);
  const [hl, setHl] = useState<{ left: number; width: number } | null>(null);
  const chosen = items.findIndex((o) => o.value === value);

  // biome-ignore lint/correctness/useExhaustiveDependencies: the highlight follows the chosen option and the labels
  useLayoutEffect(() => {
    const el = track.current?.querySelectorAll<HTMLElement>('[role="radio"]')[chosen];
    setHl(el ? { left: el.offsetLeft, width: el.offsetWidth } : null);
  }, [chosen, items.length, full, size]);

  useEffect(() => {
    const el = track.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const btn = el.querySelectorAll<HTMLElement>('[role="radio"]')[chosen];
      if (btn) setHl({ left: btn.offsetLeft, width: btn.offsetWidth });
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [chosen]);

  const move = (from: number, dir: 1 | -1) => {
    for (let i = 1; i <= items.length; i++) {
      const j = (from + dir * i + items.length) % items.length;
      const o = items[j];
      if (o && !o.disabled) {
        onChange(o.value);
        track.current?.querySelectorAll<HTMLElement>('[role="radio"]')[j]?.focus();
        return;
      }
    }
  };

  return (
    <div
      ref={track}
      role="radiogroup"
      aria-label={rest['aria-label']}
      className={cx(
        's-seg',
        `s-seg--${size}`,
        variant === 'outlined' && 's-seg--outlined',
        full && 's-seg--full',
        className,
      )}
      style={style}
    >
      {hl && chosen >= 0 ? (
        <span
          className="s-seg__highlight"
          style={{ width: hl.width, transform: `translateX(${hl.left}px)` }}
        />
      ) : null}
      {items.map((o, i) => {
        const on = o.value === value;
        return (
          // biome-ignore lint/a11y/useSemanticElements: a segment is a button that acts as a radio
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={on}
            tabIndex={on || (chosen < 0 && i === 0) ? 0 : -1}
            disabled={o.disabled}
            title={o.title}
            className={cx('s-seg__option', on && 'is-on')}
            onClick={() => {
              if (!o.disabled && !on) onChange(o.value);
            }}
            onKeyDown={(e) => {
              if (e.key === 'ArrowRight' || e.key === 'ArrowDown') {
                e.preventDefault();
                move(i, 1);
              } else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') {
                e.preventDefault();
                move(i, -1);
              }
            }}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

// ---- SearchInput ----

// Dictionary keys, shown in the interface language.
export const SEARCH_PLACEHOLDER = 'kit.search.placeholder';
export const SEARCH_CLEAR_LABEL = 'kit.search.clear';

export interface SearchInputProps extends Styled {
  value?: string;
  defaultValue?: string;
  onChange?: (text: string) => void;
  onKeyDown?: (e: ReactKeyboardEvent<HTMLInputElement>) => void;
  placeholder?: string;
  size?: ControlSize;
  autoFocus?: boolean;
  id?: string;
  name?: string;
  ariaLabel?: string;
  inputRef?: Ref<HTMLInputElement>;
  hotkeySearchTarget?: boolean;
  role?: string;
  ariaControls?: string;
  ariaExpanded?: boolean;
  ariaActiveDescendant?: string;
  collapsibleMobile?: boolean;
}

export function SearchInput({
  value,
  defaultValue = '',
  onChange,
  onKeyDown,
  placeholder,
  size = 'md',
  autoFocus,
  id,
  name,
  ariaLabel,
  inputRef,
  hotkeySearchTarget,
  role,
  ariaControls,
  ariaExpanded,
  ariaActiveDescendant,
  collapsibleMobile,
  className,
  style,
}: SearchInputProps) {
  const t = useTranslate();
  const [own, setOwn] = useState(defaultValue);
  const text = value ?? own;
  const mobile = useIsMobile();
  const collapsible = !!collapsibleMobile && mobile;
  const [expanded, setExpanded] = useState(false);
  const local = useRef<HTMLInputElement | null>(null);
  const collapsed = collapsible && !expanded && text === '';

  const set = (next: string) => {
    if (value === undefined) setOwn(next);
    onChange?.(next);
  };
  const attach = (el: HTMLInputElement | null) => {
    local.current = el;
    if (typeof inputRef === 'function') inputRef(el);
    else if (inputRef) (inputRef as { current: HTMLInputElement | null }).current = el;
  };

  useEffect(() => {
    if (collapsible && expanded) local.current?.focus();
  }, [collapsible, expanded]);

  return (
    <div
      className={cx(
        's-search',
        `s-search--${size}`,
        collapsible && 's-search-collapsible',
        collapsed && 'is-collapsed',
        className,
      )}
      style={style}
    >
      {collapsible ? (
        <button
          type="button"
          className="s-search__icon-btn"
          aria-label={ariaLabel ?? placeholder}
          onClick={() => {
            setExpanded(true);
            local.current?.focus();
          }}
        >
          <Icon name="search" size={16} />
        </button>
      ) : (
        <Icon name="search" size={16} className="s-search__icon" />
      )}
      {/* biome-ignore lint/a11y/useAriaPropsSupportedByRole: aria-expanded comes with the combobox role */}
      <input
        ref={attach}
        id={id}
        name={name}
        type="search"
        className="s-search__input"
        value={text}
        placeholder={placeholder ?? t(SEARCH_PLACEHOLDER)}
        // biome-ignore lint/a11y/noAutofocus: the owner asks for it
        autoFocus={autoFocus}
        aria-label={ariaLabel ?? placeholder ?? t(SEARCH_PLACEHOLDER)}
        role={role}
        aria-controls={ariaControls}
        aria-expanded={ariaExpanded}
        aria-activedescendant={ariaActiveDescendant}
        data-hotkey-search={hotkeySearchTarget ? 'true' : undefined}
        autoComplete="off"
        onChange={(e) => set(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => {
          if (collapsible && (local.current?.value ?? '') === '') setExpanded(false);
        }}
        onFocus={() => {
          if (collapsible) setExpanded(true);
        }}
      />
      {text !== '' ? (
        <button
          type="button"
          className="s-search__clear"
          aria-label={t(SEARCH_CLEAR_LABEL)}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            set('');
            local.current?.focus();
          }}
        >
          <Icon name="x" size={12} strokeWidth={2} />
        </button>
      ) : null}
    </div>
  );
}

// ---- Tooltip ----

export interface TooltipProps extends Styled {
  text: ReactNode;
  children: ReactNode;
  side?: 'top' | 'bottom' | 'left' | 'right';
}

export function Tooltip({ text, children, side = 'top', className, style }: TooltipProps) {
  const [open, setOpen] = useState(false);
  const tipId = useId();
  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: hover and focus only show the tip
    <span
      className={cx('s-tooltip-host', className)}
      style={style}
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      onFocus={() => setOpen(true)}
      onBlur={() => setOpen(false)}
      aria-describedby={open ? tipId : undefined}
    >
      {children}
      {open && text !== null && text !== undefined && text !== '' ? (
        <span id={tipId} role="tooltip" className={cx('s-tooltip', `s-tooltip--${side}`)}>
          {text}
        </span>
      ) : null}
    </span>
  );
}

// ---- NumberStepper ----

// Dictionary keys, shown in the interface language.
export const STEPPER_MINUS_LABEL = 'kit.stepper.minus';
export const STEPPER_PLUS_LABEL = 'kit.stepper.plus';

export interface NumberStepperProps extends Styled {
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  label?: ReactNode;
  suffix?: ReactNode;
  size?: ControlSize;
  disabled?: boolean;
  id?: string;
  ariaLabel?: string;
}

export function NumberStepper({
  value,
  onChange,
  min = 0,
  max = 99,
  step = 1,
  label,
  suffix,
  size = 'md',
  disabled,
  id,
  ariaLabel,
  className,
  style,
}: NumberStepperProps) {
  const t = useTranslate();
  const clamp = (v: number) => Math.min(max, Math.max(min, v));
  const set = (v: number) => {
    const next = clamp(v);
    if (next !== value) onChange(next);
  };
  const labelId = useId();
  const onKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const map: Record<string, () => void> = {
      ArrowUp: () => set(value + step),
      ArrowRight: () => set(value + step),
      ArrowDown: () => set(value - step),
      ArrowLeft: () => set(value - step),
      Home: () => set(min),
      End: () => set(max),
    };
    const fn = map[e.key];
    if (fn) {
      e.preventDefault();
      fn();
    }
  };
  return (
    <div
      className={cx('stepper', `stepper--${size}`, disabled && 'is-disabled-check', className)}
      style={style}
    >
      {label !== undefined ? (
        <span id={labelId} className="t-label stepper__label">
          {label}
        </span>
      ) : null}
      <div className="stepper__box">
        <button
          type="button"
          tabIndex={-1}
          className="stepper__btn"
          aria-label={t(STEPPER_MINUS_LABEL)}
          disabled={disabled || value <= min}
          onClick={() => set(value - step)}
        >
          −
        </button>
        <div
          id={id}
          role="spinbutton"
          tabIndex={disabled ? -1 : 0}
          aria-valuenow={value}
          aria-valuemin={min}
          aria-valuemax={max}
          aria-disabled={disabled || undefined}
          aria-label={ariaLabel}
          aria-labelledby={ariaLabel === undefined && label !== undefined ? labelId : undefined}
          className="stepper__value t-num sa-focusable"
          onKeyDown={onKey}
        >
          {value}
          {suffix !== undefined ? <span className="stepper__suffix">{suffix}</span> : null}
        </div>
        <button
          type="button"
          tabIndex={-1}
          className="stepper__btn"
          aria-label={t(STEPPER_PLUS_LABEL)}
          disabled={disabled || value >= max}
          onClick={() => set(value + step)}
        >
          +
        </button>
      </div>
    </div>
  );
}
