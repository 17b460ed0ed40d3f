import './kit.css';
import { type ReactNode, useEffect, useId, useMemo, useState } from 'react';
import { Icon } from './app-icons';
import type { CustomPeriodPopover as CustomPopoverView } from './custom-period';
import { useLocale, useTranslate } from './i18n/react';
import { cx } from './layers';
import { type PeriodOption, rangeLabel } from './period-options';
import { LayerPortal, popoverPlacer, useAnchoredLayer } from './popover';

// The custom range's popover comes with its date fields when it is first chosen.
let CustomPopover: typeof CustomPopoverView | null = null;
const loadCustomPopover = () =>
  import('./custom-period').then((m) => {
    CustomPopover = m.CustomPeriodPopover;
  });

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
  const t = useTranslate();
  const { locale } = useLocale();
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
    ? (customTriggerLabel ?? rangeLabel(customFrom, customTo, locale, t('picker.period.customTrigger')))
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
      if (renderCustomPopover || CustomPopover) setCustomOpen(true);
      else
        loadCustomPopover().then(
          () => setCustomOpen(true),
          (e) => console.error('[period-select] the custom range could not be loaded', e),
        );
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
          ) : CustomPopover ? (
            <CustomPopover
              from={draftFrom}
              to={draftTo}
              onChangeFrom={setDraftFrom}
              onChangeTo={setDraftTo}
              onApply={apply}
              onCancel={close}
            />
          ) : null}
        </LayerPortal>
      ) : null}
    </>
  );
}
