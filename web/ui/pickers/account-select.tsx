// The account picker: accounts grouped by kind, with search and the keyboard.
import '../kit.css';
import { normalizeSearchText } from '@base/search-text';
import { type KeyboardEvent, type ReactNode, useEffect, useMemo, useState } from 'react';
import { ACCOUNT_KIND_GROUP_ORDER, defaultAccountIconKey, resolveAccountColorId } from '../account-kinds';
import { type AppIconName, Icon, isAppIconName } from '../app-icons';
import { useTexts, useTranslate } from '../i18n/react';
import { cx } from '../layers';
import { OptionRow } from '../OptionRow';
import { inkToken } from '../palette-registry';
import { LayerPortal, popoverPlacer, useAnchoredLayer } from '../popover';

import { Highlight } from './highlight';
import { byName, type PickerAccount } from './rows';
import { PickerTrigger, PopoverSearch, usePickerState } from './trigger';

export const ACCOUNT_SELECT_KEYS = {
  placeholder: 'picker.account.placeholder',
  clear: 'picker.account.clear',
  search: 'picker.account.search',
  searchAria: 'picker.account.searchAria',
  empty: 'picker.account.empty',
  archived: 'picker.account.archived',
  popover: 'picker.account.popover',
} as const;

export interface AccountSelectProps {
  value: string;
  onChange: (id: string) => void;
  accounts: readonly PickerAccount[];
  label?: ReactNode;
  placeholder?: string;
  excludeId?: string | null;
  allowEmpty?: boolean;
  clearLabel?: string;
  variant?: 'select' | 'chip';
  active?: boolean;
  disabled?: boolean;
  id?: string;
  className?: string;
  invalid?: boolean;
  errorText?: ReactNode;
  allowArchivedValue?: boolean;
}

type Row = { key: string; pick: () => void };

export function AccountSelect({
  value,
  onChange,
  accounts,
  label,
  placeholder: placeholderText,
  excludeId,
  allowEmpty = false,
  clearLabel: clearText,
  variant = 'select',
  active,
  disabled,
  id,
  className,
  invalid,
  errorText,
  allowArchivedValue = false,
}: AccountSelectProps) {
  const t = useTranslate();
  const ACCOUNT_SELECT_TEXTS = useTexts(ACCOUNT_SELECT_KEYS);
  const placeholder = placeholderText ?? ACCOUNT_SELECT_TEXTS.placeholder;
  const clearLabel = clearText ?? ACCOUNT_SELECT_TEXTS.clear;
  const st = usePickerState();
  const [activeIdx, setActiveIdx] = useState(-1);
  const placer = useMemo(() => popoverPlacer({ width: 280, height: 320 }, true), []);
  const layer = useAnchoredLayer<HTMLButtonElement>({
    open: st.open,
    onClose: () => st.setOpen(false),
    onEscape: () => {
      if (st.query !== '') {
        st.setQuery('');
        return true;
      }
      return false;
    },
    place: placer,
  });
  const listed = useMemo(
    () => accounts.filter((a) => !a.archived_at && a.id !== excludeId),
    [accounts, excludeId],
  );
  const current = accounts.find((a) => a.id === value);
  const shown = current && (!current.archived_at || allowArchivedValue) ? current : undefined;
  const q = st.query.trim();
  const needle = normalizeSearchText(q);

  const groups = useMemo(() => {
    const order = [...ACCOUNT_KIND_GROUP_ORDER, ...new Set(listed.map((a) => a.kind))];
    const seen = new Set<string>();
    return order
      .filter((k) => {
        if (seen.has(k)) return false;
        seen.add(k);
        return true;
      })
      .map((kind) => ({
        kind,
        items: listed
          .filter((a) => a.kind === kind)
          .sort((a, b) => (a.sort_order ?? 0) - (b.sort_order ?? 0) || byName(a, b)),
      }))
      .filter((g) => g.items.length > 0);
  }, [listed]);

  const found = useMemo(() => {
    if (!needle) return [];
    return listed
      .map((a) => ({ a, at: normalizeSearchText(a.name).indexOf(needle) }))
      .filter((x) => x.at >= 0)
      .sort((x, y) => Number(y.at === 0) - Number(x.at === 0) || byName(x.a, y.a));
  }, [listed, needle]);

  const pick = (next: string) => {
    st.setOpen(false);
    layer.anchorRef.current?.focus();
    if (next !== value) onChange(next);
  };

  const rows: Row[] = [];
  if (!needle && allowEmpty) rows.push({ key: '', pick: () => pick('') });
  if (needle) for (const f of found) rows.push({ key: f.a.id, pick: () => pick(f.a.id) });
  else for (const g of groups) for (const a of g.items) rows.push({ key: a.id, pick: () => pick(a.id) });
  const rowIndex = new Map(rows.map((r, i) => [r.key, i]));

  // biome-ignore lint/correctness/useExhaustiveDependencies: a new query or opening starts without an active row
  useEffect(() => setActiveIdx(-1), [needle, st.open]);

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (rows.length === 0) return;
      const d = e.key === 'ArrowDown' ? 1 : -1;
      setActiveIdx((i) => (i < 0 ? (d > 0 ? 0 : rows.length - 1) : (i + d + rows.length) % rows.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const r = rows[activeIdx];
      if (r) r.pick();
      else if (needle && found.length === 1) found[0] && pick(found[0].a.id);
    } else if (e.key === 'Tab') st.setOpen(false);
  };

  const kindIcon = (kind: string): AppIconName => {
    const k = defaultAccountIconKey(kind);
    return isAppIconName(k) ? k : 'wallet';
  };
  const accountRow = (a: PickerAccount, eyebrow?: string, at = -1) => {
    const idx = rowIndex.get(a.id) ?? -1;
    const on = a.id === value;
    return (
      <OptionRow
        key={a.id}
        id={`${st.ids}-row-${idx}`}
        selected={on}
        className={cx('cs-row', on && 'is-selected', idx === activeIdx && 'is-active')}
        onMouseEnter={() => setActiveIdx(idx)}
        onPick={() => pick(a.id)}
      >
        <Icon name={kindIcon(a.kind)} size={18} style={{ color: inkToken(resolveAccountColorId(a)) }} />
        <span className="cs-row__text">
          {eyebrow ? <span className="cs-row__eyebrow">{eyebrow}</span> : null}
          <span className="cs-row__name">
            <Highlight text={a.name} at={at} length={needle.length} />
          </span>
        </span>
        <span className="cs-row__meta t-mono">{a.currency}</span>
        {on ? <Icon name="check" size={16} className="cs-row__check" /> : null}
      </OptionRow>
    );
  };

  const triggerId = id ?? `${st.ids}-trigger`;
  const popId = `${st.ids}-pop`;
  return (
    <>
      <PickerTrigger
        variant={variant}
        label={label}
        id={triggerId}
        open={st.open}
        active={active}
        disabled={disabled}
        invalid={invalid}
        errorText={errorText}
        className={className}
        anchorRef={layer.anchorRef}
        popoverId={popId}
        onToggle={() => st.setOpen((o) => !o)}
      >
        {shown ? (
          <>
            <Icon
              name={kindIcon(shown.kind)}
              size={16}
              style={{ color: inkToken(resolveAccountColorId(shown)) }}
            />
            <span className="select-trigger__label">{shown.name}</span>
            <span className="cs-trigger__meta t-mono">{shown.currency}</span>
            {shown.archived_at ? (
              <span className="cs-trigger__archived">{ACCOUNT_SELECT_TEXTS.archived}</span>
            ) : null}
          </>
        ) : (
          <>
            {variant === 'chip' ? <Icon name="wallet" size={13} /> : null}
            <span className={cx('select-trigger__label', variant === 'select' && 'is-placeholder')}>
              {placeholder}
            </span>
          </>
        )}
      </PickerTrigger>
      {st.open ? (
        <LayerPortal
          layer={layer}
          id={popId}
          role="dialog"
          aria-label={typeof label === 'string' ? label : ACCOUNT_SELECT_TEXTS.popover}
          className="cs-popover"
        >
          <PopoverSearch
            inputRef={st.searchRef}
            value={st.query}
            onChange={st.setQuery}
            placeholder={ACCOUNT_SELECT_TEXTS.search}
            ariaLabel={ACCOUNT_SELECT_TEXTS.searchAria}
            onKeyDown={onSearchKey}
            activeId={activeIdx >= 0 ? `${st.ids}-row-${activeIdx}` : undefined}
          />
          <div className="cs-list" role="listbox" aria-label={ACCOUNT_SELECT_TEXTS.popover}>
            {!needle && allowEmpty ? (
              <OptionRow
                id={`${st.ids}-row-0`}
                selected={value === ''}
                className={cx(
                  'cs-row cs-row--clear',
                  value === '' && 'is-selected',
                  activeIdx === 0 && 'is-active',
                )}
                onMouseEnter={() => setActiveIdx(0)}
                onPick={() => pick('')}
              >
                <Icon name="x" size={16} />
                <span className="cs-row__name">{clearLabel}</span>
                {value === '' ? <Icon name="check" size={16} className="cs-row__check" /> : null}
              </OptionRow>
            ) : null}
            {needle ? (
              found.length ? (
                found.map((f) => accountRow(f.a, t(`accountKind.${f.a.kind}`), f.at))
              ) : (
                <div className="cs-empty">{t('picker.notFound', { query: q })}</div>
              )
            ) : groups.length === 0 ? (
              <div className="cs-empty">{ACCOUNT_SELECT_TEXTS.empty}</div>
            ) : (
              groups.map((g) => (
                // biome-ignore lint/a11y/useSemanticElements: a group of options inside a list box
                <div key={g.kind} role="group" aria-label={t(`accountKind.${g.kind}`)}>
                  <div className="cs-group-head">
                    {t(`accountKind.${g.kind}`)} · {g.items.length}
                  </div>
                  {g.items.map((a) => accountRow(a))}
                </div>
              ))
            )}
          </div>
        </LayerPortal>
      ) : null}
    </>
  );
}
