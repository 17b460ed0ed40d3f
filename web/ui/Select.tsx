import './kit.css';
import { type KeyboardEvent, type ReactNode, useEffect, useId, useMemo, useState } from 'react';
import { type AppIconName, Icon } from './app-icons';
import type { ControlSize } from './controls';
import { useTranslate } from './i18n/react';
import { cx } from './layers';
import { OptionRow } from './OptionRow';
import { LayerPortal, type LayerStyle, placeSelectList, popoverPlacer, useAnchoredLayer } from './popover';

// Dictionary keys, shown in the interface language.
export const SELECT_PLACEHOLDER = 'kit.select.placeholder';
export const SELECT_EMPTY = 'kit.select.empty';

export interface SelectOption<V extends string = string> {
  value: V;
  label: ReactNode;
  icon?: AppIconName;
  prefix?: ReactNode;
  hint?: ReactNode;
  disabled?: boolean;
}

/** Keyboard of an open list: arrows, Home, End, Enter or Space; the active index wraps. */
export function useListKeys(
  count: number,
  isDisabled: (i: number) => boolean,
  onPick: (i: number) => void,
  initial: number,
) {
  const [active, setActive] = useState(initial);
  const step = (from: number, dir: 1 | -1) => {
    for (let k = 1; k <= count; k++) {
      const j = (from + dir * k + count * 2) % count;
      if (!isDisabled(j)) return j;
    }
    return from;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (count === 0) return;
    const moves: Record<string, () => number> = {
      ArrowDown: () => step(active, 1),
      ArrowUp: () => step(Math.max(0, active), -1),
      Home: () => step(-1, 1),
      End: () => step(count, -1),
    };
    const m = moves[e.key];
    if (m) {
      e.preventDefault();
      setActive(m());
    } else if ((e.key === 'Enter' || e.key === ' ') && active >= 0 && !isDisabled(active)) {
      e.preventDefault();
      onPick(active);
    }
  };
  return { active, setActive, onKeyDown };
}

function scrollActiveIntoView(list: HTMLElement | null, id: string) {
  const el = list?.querySelector<HTMLElement>(`[id="${id}"]`);
  if (el && typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest' });
}

export interface SelectProps<V extends string> {
  value: V | '' | null | undefined;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
  label?: ReactNode;
  placeholder?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode | boolean;
  disabled?: boolean;
  icon?: AppIconName;
  size?: ControlSize;
  full?: boolean;
  id?: string;
  menuMaxHeight?: number;
  className?: string;
  'aria-label'?: string;
}

export function Select<V extends string>({
  value,
  options,
  onChange,
  label,
  placeholder,
  hint,
  error,
  disabled,
  icon,
  size = 'md',
  full = true,
  id,
  menuMaxHeight = 240,
  className,
  ...rest
}: SelectProps<V>) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const auto = useId();
  const triggerId = id ?? `s-select-${auto.replace(/:/g, '')}`;
  const listId = `${triggerId}-list`;
  const noteId = `${triggerId}-note`;
  const chosenIndex = options.findIndex((o) => o.value === value);
  const chosen = chosenIndex >= 0 ? options[chosenIndex] : undefined;
  const layer = useAnchoredLayer<HTMLButtonElement>({
    open,
    onClose: () => setOpen(false),
    place: (a, vp): LayerStyle => placeSelectList(a, vp, menuMaxHeight),
  });
  const close = (refocus = true) => {
    setOpen(false);
    if (refocus) layer.anchorRef.current?.focus();
  };
  const pick = (i: number) => {
    const o = options[i];
    if (!o || o.disabled) return;
    close();
    if (o.value !== value) onChange(o.value);
  };
  const keys = useListKeys(options.length, (i) => !!options[i]?.disabled, pick, chosenIndex);

  // biome-ignore lint/correctness/useExhaustiveDependencies: reset the active row on each opening
  useEffect(() => {
    if (open) {
      keys.setActive(chosenIndex >= 0 ? chosenIndex : options.findIndex((o) => !o.disabled));
      requestAnimationFrame(() => layer.layerRef.current?.focus({ preventScroll: true }));
    }
  }, [open]);
  useEffect(() => {
    if (open) scrollActiveIntoView(layer.layerRef.current, `${listId}-${keys.active}`);
  }, [open, keys.active, listId, layer.layerRef]);

  const errorText = typeof error === 'boolean' ? null : (error ?? null);
  const shownIcon = chosen?.icon ?? icon;
  return (
    <div className={cx('field', 'select-field', `field--${size}`, full && 'select-field--full', className)}>
      {label !== undefined ? (
        <label className="t-label field__label" htmlFor={triggerId}>
          {label}
        </label>
      ) : null}
      <button
        ref={layer.anchorRef}
        id={triggerId}
        type="button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-invalid={error ? true : undefined}
        aria-describedby={errorText !== null || hint !== undefined ? noteId : undefined}
        aria-label={rest['aria-label']}
        className={cx(
          'select-trigger',
          `select-trigger--${size}`,
          !!error && 'is-invalid',
          open && 'is-open',
        )}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (!open && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        {shownIcon ? <Icon name={shownIcon} size={16} className="select-trigger__icon" /> : null}
        {chosen?.prefix ?? null}
        <span className={cx('select-trigger__label', !chosen && 'is-placeholder')}>
          {chosen ? chosen.label : (placeholder ?? t(SELECT_PLACEHOLDER))}
        </span>
        <Icon name="chevronD" size={16} className="select-trigger__caret" />
      </button>
      {errorText !== null ? (
        <div id={noteId} className="field__note field__note--error" role="alert" aria-live="polite">
          {errorText}
        </div>
      ) : hint !== undefined ? (
        <div id={noteId} className="field__note">
          {hint}
        </div>
      ) : null}
      {open ? (
        <LayerPortal
          layer={layer}
          id={listId}
          role="listbox"
          tabIndex={-1}
          aria-label={typeof label === 'string' ? label : rest['aria-label']}
          className="select-list"
          onKeyDown={(e) => {
            if (e.key === 'Tab') {
              close(false);
              return;
            }
            keys.onKeyDown(e);
          }}
          extraStyle={{ overflowY: 'auto' }}
        >
          {options.length === 0 ? <div className="select-empty">{t(SELECT_EMPTY)}</div> : null}
          {options.map((o, i) => {
            const on = i === chosenIndex;
            return (
              <OptionRow
                key={o.value}
                id={`${listId}-${i}`}
                selected={on}
                disabled={o.disabled}
                className={cx(
                  'select-option',
                  on && 'is-selected',
                  i === keys.active && 'is-active',
                  o.disabled && 'is-disabled',
                )}
                onMouseEnter={() => keys.setActive(i)}
                onPick={() => pick(i)}
              >
                {o.icon ? <Icon name={o.icon} size={16} className="select-option__icon" /> : null}
                {o.prefix ?? null}
                <span className="select-option__label">{o.label}</span>
                {o.hint !== undefined ? <span className="select-option__hint">{o.hint}</span> : null}
                {on ? <Icon name="check" size={16} className="select-option__check" /> : null}
              </OptionRow>
            );
          })}
        </LayerPortal>
      ) : null}
    </div>
  );
}

export interface ChipSelectOption<V extends string = string> {
  value: V;
  label: ReactNode;
  icon?: AppIconName;
}

export interface ChipSelectProps<V extends string> {
  value: V;
  active?: boolean;
  onChange: (value: V) => void;
  options: readonly ChipSelectOption<V>[];
  icon?: AppIconName;
  className?: string;
  'aria-label'?: string;
}

/** A chip of a filter bar that opens a list of its options. */
export function ChipSelect<V extends string>({
  value,
  active,
  onChange,
  options,
  icon,
  className,
  ...rest
}: ChipSelectProps<V>) {
  const [open, setOpen] = useState(false);
  const listId = `${useId().replace(/:/g, '')}-chips`;
  const index = options.findIndex((o) => o.value === value);
  const current = options[Math.max(0, index)];
  const placer = useMemo(
    () => popoverPlacer({ width: 200, height: Math.min(280, 8 + options.length * 36) }),
    [options.length],
  );
  const layer = useAnchoredLayer<HTMLButtonElement>({ open, onClose: () => setOpen(false), place: placer });
  const pick = (i: number) => {
    const o = options[i];
    if (!o) return;
    setOpen(false);
    layer.anchorRef.current?.focus();
    if (o.value !== value) onChange(o.value);
  };
  const keys = useListKeys(options.length, () => false, pick, index);
  // biome-ignore lint/correctness/useExhaustiveDependencies: reset the active row on each opening
  useEffect(() => {
    if (open) {
      keys.setActive(Math.max(0, index));
      requestAnimationFrame(() => layer.layerRef.current?.focus({ preventScroll: true }));
    }
  }, [open]);
  const shownIcon = current?.icon ?? icon;
  return (
    <>
      <button
        ref={layer.anchorRef}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={rest['aria-label']}
        className={cx(
          's-chip-md s-chip-clickable',
          active && 's-chip-active',
          open && 's-chip-open',
          className,
        )}
        onClick={() => setOpen((o) => !o)}
      >
        {shownIcon ? <Icon name={shownIcon} size={13} /> : null}
        <span className="s-chip__label">{current?.label}</span>
        <Icon name="chevronD" size={13} />
      </button>
      {open ? (
        <LayerPortal
          layer={layer}
          id={listId}
          role="listbox"
          tabIndex={-1}
          aria-label={rest['aria-label']}
          className="select-list chip-select-list"
          onKeyDown={(e) => {
            if (e.key === 'Tab') setOpen(false);
            else keys.onKeyDown(e);
          }}
          extraStyle={{ overflowY: 'auto', maxHeight: 280 }}
        >
          {options.map((o, i) => (
            <OptionRow
              key={o.value}
              selected={o.value === value}
              className={cx(
                'select-option',
                o.value === value && 'is-selected',
                i === keys.active && 'is-active',
              )}
              onMouseEnter={() => keys.setActive(i)}
              onPick={() => pick(i)}
            >
              {o.icon ? <Icon name={o.icon} size={16} className="select-option__icon" /> : null}
              <span className="select-option__label">{o.label}</span>
              {o.value === value ? <Icon name="check" size={16} className="select-option__check" /> : null}
            </OptionRow>
          ))}
        </LayerPortal>
      ) : null}
    </>
  );
}
