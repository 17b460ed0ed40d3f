// The book's choosers: icon and colour pickers, and the account, category and counterparty pickers
// with search and nested sub-columns. They take the lists as the repositories return them and report
// the chosen id ("" for none). Names are rendered as text, never as markup.
import './kit.css';
import { indexOfWithLayoutSwap, normalizeSearchText } from '@base/search-text';
import {
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { ACCOUNT_KIND_GROUP_ORDER, defaultAccountIconKey, resolveAccountColorId } from './account-kinds';
import { type AppIconName, Icon, isAppIconName } from './app-icons';
import { CategoryIcon, CategoryTile, CounterpartyIcon, CounterpartyTile } from './IconViews';
import { useNamespace, useTranslate } from './i18n/react';
import { CATEGORY_ICON_GROUPS, COUNTERPARTY_ICON_GROUPS, type IconGroup } from './icons-registry';
import { cx } from './layers';
import { OptionRow } from './OptionRow';
import { COLOR_IDS, COLOR_PAIRS, type ColorId, inkToken, isColorId, tintToken } from './palette-registry';
import { LayerPortal, popoverPlacer, useAnchoredLayer } from './popover';
import { ancestorsOf, buildTree, type TreeNode } from './tree';

// ---- Row shapes read by the pickers (the repositories' rows carry these fields and more) ----

export interface PickerAccount {
  id: string;
  name: string;
  kind: string;
  currency: string;
  color?: string | null;
  sort_order?: number | null;
  archived_at?: number | null;
}
export interface PickerCategory {
  id: string;
  name: string;
  kind: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
}
export interface PickerCounterparty {
  id: string;
  name: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
  is_favorite?: boolean | number | null;
  inn?: string | null;
  note?: string | null;
}

const collator = new Intl.Collator('ru');
const byName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name);

/** The text with the found part marked. */
export function Highlight({ text, at, length }: { text: string; at: number; length: number }) {
  if (at < 0 || length <= 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <mark className="cs-mark">{text.slice(at, at + length)}</mark>
      {text.slice(at + length)}
    </>
  );
}

export const notFoundText = (query: string) => `По «${query}» ничего не найдено`;

// ---- Icon and colour pickers ----

function IconGrid({
  groups,
  value,
  onChange,
  accent = 'neutral',
  counterparty,
}: {
  groups: readonly IconGroup[];
  value: string;
  onChange: (key: string) => void;
  accent?: string;
  counterparty?: boolean;
}) {
  const t = useTranslate();
  const colour: ColorId = isColorId(accent) ? accent : 'neutral';
  const Draw = counterparty ? CounterpartyIcon : CategoryIcon;
  return (
    <div className="icon-picker">
      {groups.map((g) => (
        <fieldset key={g.id} className="icon-picker__group">
          <legend className="t-label icon-picker__title">{t(g.nameKey)}</legend>
          <div className="icon-picker__grid">
            {g.keys.map((k) => {
              const on = k === value;
              // A screen reader says the group and the key's words, not the identifier.
              const name = `${t(g.nameKey)}: ${k.replace(/[_-]+/g, ' ')}`;
              return (
                <button
                  key={k}
                  type="button"
                  aria-label={name}
                  title={name}
                  data-icon-key={k}
                  aria-pressed={on}
                  className={cx('icon-picker__cell', on && 'is-selected')}
                  style={
                    on
                      ? {
                          background: tintToken(colour),
                          color: inkToken(colour),
                          borderColor: inkToken(colour),
                        }
                      : undefined
                  }
                  onClick={() => onChange(k)}
                >
                  <Draw iconKey={k} size={20} />
                </button>
              );
            })}
          </div>
        </fieldset>
      ))}
    </div>
  );
}

export interface IconPickerProps {
  value: string;
  onChange: (key: string) => void;
  accent?: string;
}

export function CategoryIconPicker(props: IconPickerProps) {
  return <IconGrid groups={CATEGORY_ICON_GROUPS} {...props} />;
}

export function CounterpartyIconPicker(props: IconPickerProps) {
  return <IconGrid groups={COUNTERPARTY_ICON_GROUPS} counterparty {...props} />;
}

export function ColorPicker({
  value,
  onChange,
  disabled,
  hint,
}: {
  value: string;
  onChange: (id: ColorId) => void;
  disabled?: boolean;
  hint?: ReactNode;
}) {
  const t = useTranslate();
  return (
    <div className={cx('color-picker', disabled && 'is-disabled-check')}>
      <div className="color-picker__row">
        {COLOR_IDS.map((id) => {
          const on = id === value;
          const name = t(COLOR_PAIRS[id].nameKey);
          return (
            <button
              key={id}
              type="button"
              aria-label={name}
              title={name}
              aria-pressed={on}
              disabled={disabled}
              className={cx('color-picker__chip', on && 'is-selected')}
              style={{
                background: tintToken(id),
                color: inkToken(id),
                borderColor: on ? inkToken(id) : undefined,
              }}
              onClick={() => {
                if (!disabled) onChange(id);
              }}
            >
              {on ? '✓' : ''}
            </button>
          );
        })}
      </div>
      {hint !== undefined ? <div className="field__note">{hint}</div> : null}
    </div>
  );
}

// ---- Shared trigger ----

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

function PickerTrigger(p: TriggerProps) {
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

function PopoverSearch({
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

function usePickerState() {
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

// ---- AccountSelect ----

export const ACCOUNT_SELECT_TEXTS = {
  placeholder: 'Выберите счёт',
  clear: 'Без счёта',
  search: 'Поиск по счетам',
  searchAria: 'Поиск счёта',
  empty: 'Счетов пока нет',
  archived: '(в архиве)',
  popover: 'Выбор счёта',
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
  placeholder = ACCOUNT_SELECT_TEXTS.placeholder,
  excludeId,
  allowEmpty = false,
  clearLabel = ACCOUNT_SELECT_TEXTS.clear,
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
                <div className="cs-empty">{notFoundText(q)}</div>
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

// ---- Tree pickers (categories, counterparties) ----

interface TreeTexts {
  placeholder: string;
  clear: string;
  search: string;
  searchAria: string;
  popover: string;
  emptyTree: string;
  emptyFlat: (q: string) => string;
  create: (q: string) => string;
  subEyebrow: string;
  pickAll: string;
  pickedAll: string;
}

interface Found<T> {
  row: T;
  at: number;
  len: number;
  rank: number;
  path: T[];
}

interface TreePickerConfig<T extends { id: string; name: string; parent_id?: string | null }> {
  rows: readonly T[];
  value: string;
  onChange: (id: string) => void;
  texts: TreeTexts;
  label?: ReactNode;
  allowEmpty: boolean;
  /** The clear row also during a search. */
  clearInSearch: boolean;
  clearLabelInChip: boolean;
  variant: 'select' | 'chip';
  active?: boolean;
  subPlacement: 'left' | 'right';
  disabled?: boolean;
  id?: string;
  className?: string;
  onCreateRequested?: (query: string) => void;
  escapeClearsQuery: boolean;
  compareRoots: (a: T, b: T) => number;
  search: (rows: readonly T[], needle: string, byId: ReadonlyMap<string, T>) => Found<T>[];
  tile: (row: T, parent: T | null) => ReactNode;
  star?: (row: T) => boolean;
  defaultPath: (
    chosen: T | undefined,
    byId: ReadonlyMap<string, T>,
    hasChildren: (id: string) => boolean,
  ) => string[];
  chipIcon: AppIconName;
}

const COLUMN_WIDTH = 260;

function TreePicker<T extends { id: string; name: string; parent_id?: string | null }>(
  c: TreePickerConfig<T>,
) {
  const st = usePickerState();
  const [hoverPath, setHoverPath] = useState<string[] | null>(null);
  const [activeIdx, setActiveIdx] = useState(-1);
  const [rowTops, setRowTops] = useState<Record<string, number>>({});
  const placer = useMemo(() => popoverPlacer({ width: 280, height: 320 }, true), []);
  const layer = useAnchoredLayer<HTMLButtonElement>({
    open: st.open,
    onClose: () => st.setOpen(false),
    onEscape: () => {
      if (c.escapeClearsQuery && st.query !== '') {
        st.setQuery('');
        return true;
      }
      return false;
    },
    place: placer,
  });
  const mainRef = useRef<HTMLDivElement | null>(null);

  const byId = useMemo(() => new Map(c.rows.map((r) => [r.id, r])), [c.rows]);
  const tree = useMemo(() => buildTree(c.rows, c.compareRoots), [c.rows, c.compareRoots]);
  const nodeById = useMemo(() => {
    const m = new Map<string, TreeNode<T>>();
    const walk = (list: TreeNode<T>[]) => {
      for (const n of list) {
        m.set(n.row.id, n);
        walk(n.children);
      }
    };
    walk(tree);
    return m;
  }, [tree]);
  const hasChildren = (rid: string) => (nodeById.get(rid)?.children.length ?? 0) > 0;
  const chosen = byId.get(c.value);
  const q = st.query.trim();
  const needle = normalizeSearchText(q);
  const found = useMemo(() => (needle ? c.search(c.rows, needle, byId) : []), [c, needle, byId]);

  const path = hoverPath ?? c.defaultPath(chosen, byId, hasChildren);
  useEffect(() => {
    if (!st.open) setHoverPath(null);
  }, [st.open]);
  // biome-ignore lint/correctness/useExhaustiveDependencies: a new query or opening starts without an active row
  useEffect(() => setActiveIdx(-1), [needle, st.open]);

  const pick = (next: string) => {
    st.setOpen(false);
    layer.anchorRef.current?.focus();
    if (next !== c.value) c.onChange(next);
  };

  const showClear = c.allowEmpty && (!needle || c.clearInSearch);
  const flatRows: { id: string; pick: () => void }[] = [];
  if (showClear) flatRows.push({ id: '', pick: () => pick('') });
  if (needle) for (const f of found) flatRows.push({ id: f.row.id, pick: () => pick(f.row.id) });
  else for (const n of tree) flatRows.push({ id: n.row.id, pick: () => pick(n.row.id) });
  const canCreate = !!needle && found.length === 0 && !!c.onCreateRequested && c.variant === 'select';

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const count = flatRows.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!count) return;
      const d = e.key === 'ArrowDown' ? 1 : -1;
      setActiveIdx((i) => (i < 0 ? (d > 0 ? 0 : count - 1) : (i + d + count) % count));
    } else if (e.key === 'ArrowRight' && !needle) {
      const r = flatRows[activeIdx];
      if (r?.id && hasChildren(r.id)) {
        e.preventDefault();
        setHoverPath([r.id]);
      }
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const r = flatRows[activeIdx];
      if (r) r.pick();
      else if (needle && found[0]) pick(found[0].row.id);
      else if (canCreate) {
        st.setOpen(false);
        c.onCreateRequested?.(q);
      }
    } else if (e.key === 'Tab') st.setOpen(false);
  };

  // Sub-columns line up with the hovered row; measured after layout and on scrolling.
  const measure = () => {
    const pop = layer.layerRef.current;
    if (!pop) return;
    const popTop = pop.getBoundingClientRect().top;
    const next: Record<string, number> = {};
    for (const el of pop.querySelectorAll<HTMLElement>('[data-row-id]')) {
      const rid = el.getAttribute('data-row-id');
      if (rid) next[rid] = el.getBoundingClientRect().top - popTop;
    }
    setRowTops(next);
  };
  // biome-ignore lint/correctness/useExhaustiveDependencies: re-measured when the open path or placement change
  useLayoutEffect(() => {
    if (st.open && !needle) measure();
  }, [st.open, needle, path.join('/'), layer.style?.top, layer.style?.left]);

  const subTop = (parentId: string, columnHeight: number) => {
    const pop = layer.layerRef.current;
    const popRect = pop?.getBoundingClientRect();
    let top = rowTops[parentId] ?? 0;
    if (popRect && typeof window !== 'undefined') {
      const overflow = popRect.top + top + columnHeight - (window.innerHeight - 8);
      if (overflow > 0) top -= overflow;
    }
    return Math.max(0, top);
  };

  const parentOf = (row: T) => (row.parent_id ? (byId.get(row.parent_id) ?? null) : null);
  const treeRow = (n: TreeNode<T>, col: number, idx: number) => {
    const on = n.row.id === c.value;
    const kids = n.children.length > 0;
    const inPath = path[col] === n.row.id;
    return (
      <OptionRow
        key={n.row.id}
        data-row-id={n.row.id}
        id={col === 0 ? `${st.ids}-row-${idx}` : undefined}
        selected={on}
        className={cx(
          'cs-row',
          on && 'is-selected',
          inPath && 'is-open',
          col === 0 && idx === activeIdx && 'is-active',
        )}
        onMouseEnter={() => {
          if (col === 0) setActiveIdx(idx);
          setHoverPath(kids ? [...path.slice(0, col), n.row.id] : path.slice(0, col));
        }}
        onPick={() => pick(n.row.id)}
      >
        {c.tile(n.row, parentOf(n.row))}
        <span className="cs-row__name">{n.row.name}</span>
        {c.star?.(n.row) ? <Icon name="star" size={13} className="cs-star" /> : null}
        {kids ? (
          <Icon name="chevronD" size={14} className="cs-row__caret" />
        ) : on ? (
          <Icon name="check" size={16} className="cs-row__check" />
        ) : null}
      </OptionRow>
    );
  };

  // Sub-columns go to the asked side unless the window has no room there.
  const popLeft = typeof layer.style?.left === 'number' ? layer.style.left : 0;
  const popWidth = layer.layerRef.current?.offsetWidth ?? 280;
  const need = path.length * (COLUMN_WIDTH + 6);
  const vw = typeof window === 'undefined' ? 1024 : window.innerWidth;
  let sideAsked = c.subPlacement;
  if (sideAsked === 'left' && popLeft - need < 8 && popLeft + popWidth + need <= vw - 8) sideAsked = 'right';
  else if (sideAsked === 'right' && popLeft + popWidth + need > vw - 8 && popLeft - need >= 8)
    sideAsked = 'left';
  const columns: ReactNode[] = [];
  if (!needle) {
    path.forEach((pid, level) => {
      const node = nodeById.get(pid);
      if (!node || node.children.length === 0) return;
      const estimated = 96 + node.children.length * 38;
      const height = Math.min(estimated, 360);
      const side: CSSProperties =
        sideAsked === 'right'
          ? { left: `calc(100% + ${level * (COLUMN_WIDTH + 6) + 6}px)` }
          : { right: `calc(100% + ${level * (COLUMN_WIDTH + 6) + 6}px)` };
      const pickedAll = c.value === pid;
      columns.push(
        // biome-ignore lint/a11y/useSemanticElements: a column of options inside the picker
        <div
          key={pid}
          className="cs-sub"
          role="group"
          aria-label={node.row.name}
          style={{ ...side, top: subTop(pid, height), width: COLUMN_WIDTH, maxHeight: 360 }}
        >
          <div className="cs-sub__head">
            {c.tile(node.row, parentOf(node.row))}
            <span className="cs-row__text">
              <span className="cs-row__eyebrow">{c.texts.subEyebrow}</span>
              <span className="cs-row__name">{node.row.name}</span>
            </span>
          </div>
          <button
            type="button"
            className={cx('cs-sub__all', pickedAll && 'is-selected')}
            onClick={() => pick(pid)}
          >
            {pickedAll ? <Icon name="check" size={14} /> : null}
            {pickedAll ? c.texts.pickedAll : c.texts.pickAll}
          </button>
          <div className="cs-divider" />
          <div className="cs-sub__list">{node.children.map((ch, i) => treeRow(ch, level + 1, i))}</div>
        </div>,
      );
    });
  }

  const triggerContent = () => {
    if (!chosen) {
      const text =
        c.value === '' && c.allowEmpty && c.variant === 'chip' && c.clearLabelInChip
          ? c.texts.clear
          : c.texts.placeholder;
      return (
        <>
          {c.variant === 'chip' ? <Icon name={c.chipIcon} size={13} /> : null}
          <span className={cx('select-trigger__label', c.variant === 'select' && 'is-placeholder')}>
            {text}
          </span>
        </>
      );
    }
    const parent = parentOf(chosen);
    return (
      <>
        {c.tile(chosen, parent)}
        <span className="select-trigger__label">
          {parent ? (
            <>
              <span className="cs-trigger__parent">{parent.name}</span>
              <span className="cs-trigger__sep">›</span>
            </>
          ) : null}
          {chosen.name}
        </span>
        {c.star?.(chosen) ? <Icon name="star" size={13} className="cs-star" /> : null}
      </>
    );
  };

  const triggerId = c.id ?? `${st.ids}-trigger`;
  const popId = `${st.ids}-pop`;
  return (
    <>
      <PickerTrigger
        variant={c.variant}
        label={c.label}
        id={triggerId}
        open={st.open}
        active={c.active}
        disabled={c.disabled}
        className={c.className}
        anchorRef={layer.anchorRef}
        popoverId={popId}
        onToggle={() => st.setOpen((o) => !o)}
      >
        {triggerContent()}
      </PickerTrigger>
      {st.open ? (
        <LayerPortal
          layer={layer}
          id={popId}
          role="dialog"
          aria-label={typeof c.label === 'string' ? c.label : c.texts.popover}
          className={cx('cs-popover', 'cs-popover--tree', `cs-popover--sub-${c.subPlacement}`)}
          extraStyle={{ overflow: 'visible' }}
        >
          <PopoverSearch
            inputRef={st.searchRef}
            value={st.query}
            onChange={st.setQuery}
            placeholder={c.texts.search}
            ariaLabel={c.texts.searchAria}
            onKeyDown={onSearchKey}
            activeId={activeIdx >= 0 ? `${st.ids}-row-${activeIdx}` : undefined}
          />
          <div
            ref={mainRef}
            className="cs-list"
            role="listbox"
            aria-label={c.texts.popover}
            onScroll={() => {
              if (!needle) measure();
            }}
          >
            {showClear ? (
              <OptionRow
                id={`${st.ids}-row-0`}
                selected={c.value === ''}
                className={cx(
                  'cs-row cs-row--clear',
                  c.value === '' && 'is-selected',
                  activeIdx === 0 && 'is-active',
                )}
                onMouseEnter={() => {
                  setActiveIdx(0);
                  setHoverPath([]);
                }}
                onPick={() => pick('')}
              >
                <Icon name="x" size={16} />
                <span className="cs-row__name">{c.texts.clear}</span>
                {c.value === '' ? <Icon name="check" size={16} className="cs-row__check" /> : null}
              </OptionRow>
            ) : null}
            {needle ? (
              found.length ? (
                found.map((f, i) => {
                  const idx = i + (showClear ? 1 : 0);
                  const on = f.row.id === c.value;
                  return (
                    <OptionRow
                      key={f.row.id}
                      id={`${st.ids}-row-${idx}`}
                      selected={on}
                      className={cx('cs-row', on && 'is-selected', idx === activeIdx && 'is-active')}
                      onMouseEnter={() => setActiveIdx(idx)}
                      onPick={() => pick(f.row.id)}
                    >
                      {c.tile(f.row, parentOf(f.row))}
                      <span className="cs-row__text">
                        <span className="cs-row__name">
                          {f.len > 0 ? <Highlight text={f.row.name} at={f.at} length={f.len} /> : f.row.name}
                        </span>
                        {f.path.length ? (
                          <span className="cs-row__path">
                            {[...f.path.map((p) => p.name), f.row.name].join(' › ')}
                          </span>
                        ) : null}
                      </span>
                      {c.star?.(f.row) ? <Icon name="star" size={13} className="cs-star" /> : null}
                      {on ? <Icon name="check" size={16} className="cs-row__check" /> : null}
                    </OptionRow>
                  );
                })
              ) : (
                <>
                  <div className="cs-empty">{c.texts.emptyFlat(q)}</div>
                  {canCreate ? (
                    <button
                      type="button"
                      className="cs-row cs-row--create"
                      onClick={() => {
                        st.setOpen(false);
                        c.onCreateRequested?.(q);
                      }}
                    >
                      <Icon name="plus" size={16} />
                      <span className="cs-row__name">{c.texts.create(q)}</span>
                    </button>
                  ) : null}
                </>
              )
            ) : tree.length === 0 ? (
              <div className="cs-empty">{c.texts.emptyTree}</div>
            ) : (
              tree.map((n, i) => treeRow(n, 0, i + (showClear ? 1 : 0)))
            )}
          </div>
          {columns}
        </LayerPortal>
      ) : null}
    </>
  );
}

/** Search with the keyboard-layout swap over names; `extra` fields match after every name match. */
function layoutSearch<T extends { id: string; name: string; parent_id?: string | null }>(
  rows: readonly T[],
  needle: string,
  byId: ReadonlyMap<string, T>,
  extra?: (row: T) => readonly (string | null | undefined)[],
): Found<T>[] {
  const out: Found<T>[] = [];
  for (const r of rows) {
    const at = indexOfWithLayoutSwap(normalizeSearchText(r.name), needle);
    if (at >= 0) {
      out.push({ row: r, at, len: needle.length, rank: at === 0 ? 0 : 1, path: ancestorsOf(byId, r) });
      continue;
    }
    if (extra?.(r).some((v) => v && indexOfWithLayoutSwap(normalizeSearchText(v), needle) >= 0)) {
      out.push({ row: r, at: -1, len: 0, rank: 2, path: ancestorsOf(byId, r) });
    }
  }
  return out;
}

export const CATEGORY_SELECT_TEXTS = {
  placeholder: 'Выберите категорию',
  clear: 'Без категории',
  search: 'Поиск по категориям',
  searchAria: 'Поиск категории',
  popover: 'Выбор категории',
  emptyTree: 'Список категорий пуст',
  subEyebrow: 'подкатегории',
  pickAll: 'Выбрать всю группу',
  pickedAll: 'Выбрана вся группа',
} as const;

export interface CategorySelectProps {
  value: string;
  onChange: (id: string) => void;
  categories: readonly PickerCategory[];
  kind?: string | null;
  label?: ReactNode;
  placeholder?: string;
  allowEmpty?: boolean;
  clearLabel?: string;
  variant?: 'select' | 'chip';
  active?: boolean;
  subPlacement?: 'left' | 'right';
  disabled?: boolean;
  id?: string;
  className?: string;
  onCreateRequested?: (query: string) => void;
}

const categoryTile = (row: PickerCategory, parent: PickerCategory | null) => (
  <CategoryTile category={row} parent={parent} size="sm" />
);

export function CategorySelect({
  categories,
  kind,
  placeholder = CATEGORY_SELECT_TEXTS.placeholder,
  clearLabel = CATEGORY_SELECT_TEXTS.clear,
  allowEmpty = false,
  variant = 'select',
  subPlacement = 'left',
  ...rest
}: CategorySelectProps) {
  const rows = useMemo(
    () => (kind ? categories.filter((c) => c.kind === kind || c.kind === 'system') : categories),
    [categories, kind],
  );
  const texts = useMemo<TreeTexts>(
    () => ({
      ...CATEGORY_SELECT_TEXTS,
      placeholder,
      clear: clearLabel,
      emptyFlat: notFoundText,
      create: (q) => `Создать «${q}»`,
    }),
    [placeholder, clearLabel],
  );
  return (
    <TreePicker<PickerCategory>
      {...rest}
      rows={rows}
      texts={texts}
      allowEmpty={allowEmpty}
      clearInSearch={false}
      clearLabelInChip={false}
      variant={variant}
      subPlacement={subPlacement}
      escapeClearsQuery
      compareRoots={byName}
      search={(list, needle, byId) =>
        layoutSearch(list, needle, byId).sort((a, b) => a.rank - b.rank || byName(a.row, b.row))
      }
      tile={categoryTile}
      defaultPath={(chosen, byId, hasKids) => {
        if (!chosen) return [];
        const ids = ancestorsOf(byId, chosen).map((r) => r.id);
        return hasKids(chosen.id) ? [...ids, chosen.id] : ids;
      }}
      chipIcon="tag"
    />
  );
}

export interface CounterpartySelectProps {
  value: string;
  onChange: (id: string) => void;
  counterparties: readonly PickerCounterparty[];
  label?: ReactNode;
  placeholder?: string;
  clearLabel?: string;
  allowEmpty?: boolean;
  variant?: 'select' | 'chip';
  active?: boolean;
  subPlacement?: 'left' | 'right';
  disabled?: boolean;
  id?: string;
  className?: string;
  onCreateRequested?: (query: string) => void;
}

const isFavorite = (r: PickerCounterparty) => !!r.is_favorite;
const favouritesFirst = (a: PickerCounterparty, b: PickerCounterparty) =>
  Number(isFavorite(b)) - Number(isFavorite(a)) || byName(a, b);
const counterpartyTile = (row: PickerCounterparty, parent: PickerCounterparty | null) => (
  <CounterpartyTile counterparty={row} parent={parent} size="sm" />
);

export function CounterpartySelect({
  counterparties,
  placeholder,
  clearLabel,
  allowEmpty = false,
  variant = 'select',
  subPlacement = 'left',
  ...rest
}: CounterpartySelectProps) {
  useNamespace('counterparty');
  const t = useTranslate();
  const texts = useMemo<TreeTexts>(
    () => ({
      placeholder: placeholder ?? t('counterparty.select.placeholder'),
      clear: clearLabel ?? t('counterparty.select.clearLabel'),
      search: t('counterparty.select.search.placeholder'),
      searchAria: t('counterparty.select.search.aria'),
      popover: t('counterparty.select.aria'),
      emptyTree: t('counterparty.select.empty.tree'),
      emptyFlat: (query) => t('counterparty.select.empty.flat', { query }),
      create: (query) => t('counterparty.select.action.create', { query }),
      subEyebrow: t('counterparty.select.sub.eyebrow'),
      pickAll: t('counterparty.select.sub.pickAll'),
      pickedAll: t('counterparty.select.sub.pickedAll'),
    }),
    [t, placeholder, clearLabel],
  );
  return (
    <TreePicker<PickerCounterparty>
      {...rest}
      rows={counterparties}
      texts={texts}
      allowEmpty={allowEmpty}
      clearInSearch
      clearLabelInChip={allowEmpty}
      variant={variant}
      subPlacement={subPlacement}
      escapeClearsQuery={false}
      compareRoots={favouritesFirst}
      search={(list, needle, byId) =>
        layoutSearch(list, needle, byId, (r) => [r.inn, r.note]).sort(
          (a, b) => a.rank - b.rank || favouritesFirst(a.row, b.row),
        )
      }
      tile={counterpartyTile}
      star={isFavorite}
      defaultPath={(chosen, byId, hasKids) => {
        if (!chosen) return [];
        const parent = chosen.parent_id ? byId.get(chosen.parent_id) : undefined;
        if (parent) return [parent.id];
        return hasKids(chosen.id) ? [chosen.id] : [];
      }}
      chipIcon="users"
    />
  );
}
