import './kit.css';
import { type ReactNode, useEffect, useId, useMemo, useState } from 'react';
import { Icon } from './app-icons';
import { Button } from './button';
import { DateInput } from './dates';
import { toIsoDate } from './format';
import { cx } from './layers';
import {
  CUSTOM_PRESETS,
  customPresetRange,
  daysWord,
  inclusiveDays,
  type PeriodOption,
  rangeLabel,
} from './period';
import { LayerPortal, popoverPlacer, useAnchoredLayer } from './popover';

export const CUSTOM_PERIOD_TEXTS = {
  title: 'Произвольный период',
  from: 'С',
  to: 'по',
  invalid: 'Выберите корректный диапазон',
  cancel: 'Отмена',
  apply: 'Применить',
} as const;

export interface CustomPeriodPopoverProps {
  from: string;
  to: string;
  onChangeFrom: (v: string) => void;
  onChangeTo: (v: string) => void;
  onApply: (from: string, to: string) => void;
  onCancel: () => void;
  today?: Date;
}

/** The body of the custom-range popover: presets, two dates, the summary and the buttons. */
export function CustomPeriodPopover({
  from,
  to,
  onChangeFrom,
  onChangeTo,
  onApply,
  onCancel,
  today,
}: CustomPeriodPopoverProps) {
  const now = today ?? new Date();
  const valid = from !== '' && to !== '' && from <= to;
  const days = valid ? inclusiveDays(from, to) : 0;
  return (
    <div className="period-custom" role="dialog" aria-label={CUSTOM_PERIOD_TEXTS.title}>
      <div className="period-custom__presets">
        {CUSTOM_PRESETS.map((p) => {
          const r = customPresetRange(p.id, now);
          const on = r.from === from && r.to === to;
          return (
            <button
              key={p.id}
              type="button"
              aria-pressed={on}
              className={cx('period-preset', on && 'is-active')}
              onClick={() => {
                onChangeFrom(r.from);
                onChangeTo(r.to);
              }}
            >
              {p.label}
            </button>
          );
        })}
      </div>
      <div className="period-custom__dates">
        <DateInput
          label={CUSTOM_PERIOD_TEXTS.from}
          value={from}
          max={to || toIsoDate(now)}
          onChange={onChangeFrom}
        />
        <DateInput label={CUSTOM_PERIOD_TEXTS.to} value={to} min={from || undefined} onChange={onChangeTo} />
      </div>
      <div className={cx('period-custom__summary', !valid && 'is-invalid')}>
        {valid ? `${rangeLabel(from, to)} · ${days} ${daysWord(days)}` : CUSTOM_PERIOD_TEXTS.invalid}
      </div>
      <div className="period-custom__actions">
        <Button variant="ghost" size="sm" onClick={onCancel}>
          {CUSTOM_PERIOD_TEXTS.cancel}
        </Button>
        <Button size="sm" disabled={!valid} onClick={() => onApply(from, to)}>
          {CUSTOM_PERIOD_TEXTS.apply}
        </Button>
      </div>
    </div>
  );
}

export interface PeriodSelectProps {
  value: string;
  options: readonly PeriodOption[];
  customFrom: string;
  customTo: string;
  onChangeValue: (value: string) => void;
  onChangeCustom?: (from: string, to: string) => void;
  onApply?: (value: string, from: string, to: string) => void;
  variant?: 'plain' | 'chip';
  active?: boolean;
  customTriggerLabel?: ReactNode;
  renderCustomPopover?: (api: { onClose: () => void }) => ReactNode;
  className?: string;
  'aria-label'?: string;
}

export function PeriodSelect({
  value,
  options,
  customFrom,
  customTo,
  onChangeValue,
  onChangeCustom,
  onApply,
  variant = 'plain',
  active,
  customTriggerLabel,
  renderCustomPopover,
  className,
  ...rest
}: PeriodSelectProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [customOpen, setCustomOpen] = useState(false);
  const [draftFrom, setDraftFrom] = useState(customFrom);
  const [draftTo, setDraftTo] = useState(customTo);
  const menuId = `${useId().replace(/:/g, '')}-period`;
  const menuPlacer = useMemo(() => popoverPlacer({ width: 220, height: 256 }), []);
  const customPlacer = useMemo(() => popoverPlacer({ width: 320, height: 280 }), []);
  const menu = useAnchoredLayer<HTMLButtonElement>({
    open: menuOpen,
    onClose: () => setMenuOpen(false),
    place: menuPlacer,
  });
  const custom = useAnchoredLayer<HTMLButtonElement>({
    open: customOpen,
    onClose: () => setCustomOpen(false),
    place: customPlacer,
  });
  useEffect(() => {
    if (!menuOpen) return;
    const f = requestAnimationFrame(() =>
      menu.layerRef.current
        ?.querySelector<HTMLElement>('[aria-selected="true"]')
        ?.focus({ preventScroll: true }),
    );
    return () => cancelAnimationFrame(f);
  }, [menuOpen, menu.layerRef]);
  if (options.length === 0) return null;
  const current = options.find((o) => o.value === value) ?? options[0]!;
  const label = current.isCustom
    ? (customTriggerLabel ?? rangeLabel(customFrom, customTo))
    : current.triggerLabel;
  const customOption = options.find((o) => o.isCustom);

  const attach = (el: HTMLButtonElement | null) => {
    menu.anchorRef.current = el;
    custom.anchorRef.current = el;
  };
  const choose = (o: PeriodOption) => {
    setMenuOpen(false);
    if (o.isCustom) {
      setDraftFrom(customFrom);
      setDraftTo(customTo);
      setCustomOpen(true);
      return;
    }
    menu.anchorRef.current?.focus();
    if (o.value !== value) onChangeValue(o.value);
  };
  const apply = (from: string, to: string) => {
    const [a, b] = from > to ? [to, from] : [from, to];
    const v = customOption?.value ?? 'custom';
    if (onApply) onApply(v, a, b);
    else {
      onChangeCustom?.(a, b);
      onChangeValue(v);
    }
    setCustomOpen(false);
  };
  const close = () => setCustomOpen(false);

  return (
    <>
      <button
        ref={attach}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={menuOpen || customOpen}
        aria-controls={menuOpen ? menuId : undefined}
        aria-label={rest['aria-label']}
        className={
          variant === 'chip'
            ? cx(
                's-chip-md s-chip-clickable period-trigger',
                active && 's-chip-active',
                (menuOpen || customOpen) && 's-chip-open',
                className,
              )
            : cx(
                'select-trigger select-trigger--sm period-trigger',
                (menuOpen || customOpen) && 'is-open',
                className,
              )
        }
        onClick={() => {
          if (customOpen) setCustomOpen(false);
          else setMenuOpen((o) => !o);
        }}
      >
        <Icon name={current.icon} size={variant === 'chip' ? 13 : 15} />
        <span className="select-trigger__label">{label}</span>
        <Icon name="chevronD" size={13} className="select-trigger__caret" />
      </button>
      {menuOpen ? (
        <LayerPortal
          layer={menu}
          id={menuId}
          role="listbox"
          aria-label={rest['aria-label']}
          className="select-list period-menu"
          hiddenUntilMeasured
          extraStyle={{ overflowY: 'auto' }}
        >
          {options.map((o) => (
            <div
              key={o.value}
              role="option"
              tabIndex={0}
              aria-selected={o.value === current.value}
              className={cx('select-option', o.value === current.value && 'is-selected')}
              onClick={() => choose(o)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  choose(o);
                } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                  e.preventDefault();
                  const sib =
                    e.key === 'ArrowDown'
                      ? e.currentTarget.nextElementSibling
                      : e.currentTarget.previousElementSibling;
                  (sib as HTMLElement | null)?.focus();
                }
              }}
            >
              <Icon name={o.icon} size={16} className="select-option__icon" />
              <span className="select-option__label">{o.menuLabel}</span>
              {o.value === current.value ? (
                <Icon name="check" size={16} className="select-option__check" />
              ) : null}
            </div>
          ))}
        </LayerPortal>
      ) : null}
      {customOpen ? (
        <LayerPortal layer={custom} className="period-popover" hiddenUntilMeasured>
          {renderCustomPopover ? (
            renderCustomPopover({ onClose: close })
          ) : (
            <CustomPeriodPopover
              from={draftFrom}
              to={draftTo}
              onChangeFrom={setDraftFrom}
              onChangeTo={setDraftTo}
              onApply={apply}
              onCancel={close}
            />
          )}
        </LayerPortal>
      ) : null}
    </>
  );
}
