// The category and counterparty drawers: a row's name, place in its tree, colour and icon; deleting
// one that has operations first moves them to another row. A row with children is deleted only
// after its children are moved or deleted.
import {
  type ColorId,
  DEFAULT_EXPENSE_COLOR_ID,
  DEFAULT_INCOME_COLOR_ID,
  isColorId,
  NEUTRAL_COLOR_ID,
} from '@base/color-keys';
import { DEFAULT_COUNTERPARTY_ICON_KEY, DEFAULT_ICON_KEY } from '@base/icon-keys';
import { isValidInn } from '@base/requisites';
import {
  Button,
  CategoryIconPicker,
  CategorySelect,
  CategoryTile,
  COUNTERPARTY_KINDS,
  ColorPicker,
  CounterpartyIconPicker,
  CounterpartyRequisitesForm,
  CounterpartyTile,
  DRAWER_CANCEL_LABEL,
  DrawerShell,
  descendantIds,
  inkToken,
  type RequisitesValue,
  requisiteErrors,
  SegmentedControl,
  Select,
  Switch,
  TextField,
  Tooltip,
  type Translate,
  t as translate,
  useBusyAction,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { useRef, useState } from 'react';
import { byName } from './trees';

type CatKind = 'expense' | 'income' | 'transfer';

export const categoryDrawerTexts = (t: Translate) => ({
  titleNew: t('categoryDrawer.titleNew'),
  titleEdit: t('categoryDrawer.titleEdit'),
  kinds: Object.fromEntries(
    (['expense', 'income', 'transfer'] as const).map((k) => [k, t(`categoryDrawer.kind.${k}`)]),
  ) as Record<CatKind, string>,
  kindLocked: t('categoryDrawer.kindLocked'),
  name: t('categoryDrawer.name'),
  namePlaceholder: t('categoryDrawer.namePlaceholder'),
  parent: t('categoryDrawer.parent'),
  parentNone: t('categoryDrawer.parentNone'),
  color: t('categoryDrawer.color'),
  colorInherited: (parent: string) => t('categoryDrawer.colorInherited', { parent }),
  icon: t('categoryDrawer.icon'),
  nameRequired: t('categoryDrawer.nameRequired'),
  create: t('categoryDrawer.create'),
  save: t('categoryDrawer.save'),
  creating: t('categoryDrawer.creating'),
  saving: t('categoryDrawer.saving'),
  delete: t('categoryDrawer.delete'),
  deleting: t('categoryDrawer.deleting'),
  subsFirst: (names: string[]) =>
    t('categoryDrawer.subsFirst', {
      count: names.length,
      names: names.map((name) => t('categoryDrawer.subName', { name })).join(', '),
    }),
  noOther: (kind: string) => t('categoryDrawer.noOther', { kind }),
  moveTo: t('categoryDrawer.moveTo'),
  movePlaceholder: t('categoryDrawer.movePlaceholder'),
  moveAndDelete: t('categoryDrawer.moveAndDelete'),
  moving: t('categoryDrawer.moving'),
  subOf: (parent: string) => t('categoryDrawer.subOf', { parent }),
});

const kindColor = (k: string): ColorId =>
  k === 'income' ? DEFAULT_INCOME_COLOR_ID : k === 'transfer' ? NEUTRAL_COLOR_ID : DEFAULT_EXPENSE_COLOR_ID;

export interface DrawerCategory {
  id: string;
  name: string;
  kind: string;
  parent_id: string | null;
  icon: string | null;
  color: string | null;
}

export interface CategorySubmission {
  id?: string;
  name: string;
  kind: CatKind;
  parentId: string | null;
  icon: string;
  color: string;
}

export interface CategoryDrawerProps {
  mode: { kind: 'new'; defaultKind?: CatKind } | { kind: 'edit'; category: DrawerCategory };
  categories: readonly DrawerCategory[];
  onSubmit: (s: CategorySubmission) => Promise<unknown>;
  onCancel: () => void;
  onDelete?: (id: string, reassignTo: string | null) => Promise<unknown>;
  txCount: number;
}

/** Why deleting is refused, or null when it may go ahead. */
export function categoryDeleteBlock(
  category: DrawerCategory,
  categories: readonly DrawerCategory[],
  txCount: number,
  tr: Translate = translate,
): string | null {
  const T = categoryDrawerTexts(tr);
  const subs = categories.filter((c) => c.parent_id === category.id).sort(byName);
  if (subs.length > 0) return T.subsFirst(subs.map((s) => s.name));
  const others = categories.filter((c) => c.kind === category.kind && c.id !== category.id);
  if (txCount > 0 && others.length === 0)
    return T.noOther(T.kinds[category.kind as CatKind] ?? category.kind);
  return null;
}

export function CategoryDrawer(p: CategoryDrawerProps) {
  const t = useTranslate();
  const T = categoryDrawerTexts(t);
  const edited = p.mode.kind === 'edit' ? p.mode.category : null;
  const initialKind: CatKind =
    edited && (edited.kind === 'income' || edited.kind === 'transfer' || edited.kind === 'expense')
      ? edited.kind
      : p.mode.kind === 'new'
        ? (p.mode.defaultKind ?? 'expense')
        : 'expense';
  const [kind, setKind] = useState<CatKind>(initialKind);
  const [name, setName] = useState(edited?.name ?? '');
  const [parentId, setParentId] = useState(edited?.parent_id ?? '');
  const [color, setColor] = useState<string>(
    edited && isColorId(edited.color) ? edited.color : kindColor(initialKind),
  );
  const [icon, setIcon] = useState(edited?.icon ?? DEFAULT_ICON_KEY);
  const [error, setError] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);
  const [target, setTarget] = useState('');
  const nameRef = useRef<HTMLInputElement>(null);
  const excluded = edited ? descendantIds(p.categories, edited.id) : new Set<string>();
  const candidates = p.categories.filter((c) => c.kind === kind && !excluded.has(c.id)).sort(byName);
  const parent = p.categories.find((c) => c.id === parentId && c.kind === kind) ?? null;
  const effective = parent ? (isColorId(parent.color) ? parent.color : kindColor(kind)) : color;

  const [submit, saving] = useBusyAction(async () => {
    const trimmed = name.trim();
    if (!trimmed) {
      setError(T.nameRequired);
      nameRef.current?.focus();
      return;
    }
    setError(null);
    await p.onSubmit({
      ...(edited ? { id: edited.id } : {}),
      name: trimmed,
      kind,
      parentId: parent?.id ?? null,
      icon,
      color: effective,
    });
  });
  const [remove, deleting] = useBusyAction(async (to: string | null) => {
    if (edited) await p.onDelete?.(edited.id, to);
  });
  const busy = saving || deleting;
  const block = edited ? categoryDeleteBlock(edited, p.categories, p.txCount, t) : null;
  const moveTargets = edited
    ? p.categories.filter((c) => c.kind === edited.kind && c.id !== edited.id).sort(byName)
    : [];

  const canDelete = edited && edited.kind !== 'system' && p.onDelete;
  const deleteButton = (
    <Button
      variant="ghost"
      icon="trash"
      disabled={busy || !!block}
      loading={deleting}
      loadingLabel={T.deleting}
      onClick={() => (p.txCount > 0 ? setMoving(true) : void remove(null))}
      data-testid="category-delete"
    >
      {T.delete}
    </Button>
  );

  return (
    <DrawerShell
      title={edited ? T.titleEdit : T.titleNew}
      onCancel={p.onCancel}
      onSubmit={() => void submit()}
      busy={busy}
      banner={error ? <div className="ov-error">{error}</div> : undefined}
      footer={
        moving ? (
          <div className="ov-panel" data-testid="category-move">
            <CategorySelect
              label={T.moveTo}
              placeholder={T.movePlaceholder}
              value={target}
              onChange={setTarget}
              categories={moveTargets}
            />
            <div className="ov-footer">
              <span className="ov-footer__spacer" />
              <Button variant="secondary" onClick={() => setMoving(false)} disabled={deleting}>
                {t(DRAWER_CANCEL_LABEL)}
              </Button>
              <Button
                variant="destructive"
                disabled={!target || deleting}
                loading={deleting}
                loadingLabel={T.moving}
                onClick={() => void remove(target)}
              >
                {T.moveAndDelete}
              </Button>
            </div>
          </div>
        ) : (
          <div className="ov-footer">
            {canDelete ? block ? <Tooltip text={block}>{deleteButton}</Tooltip> : deleteButton : null}
            <span className="ov-footer__spacer" />
            <Button variant="secondary" onClick={p.onCancel} disabled={busy}>
              {t(DRAWER_CANCEL_LABEL)}
            </Button>
            <Button
              onClick={() => void submit()}
              disabled={busy}
              loading={saving}
              loadingLabel={edited ? T.saving : T.creating}
              data-testid="category-save"
            >
              {edited ? T.save : T.create}
            </Button>
          </div>
        )
      }
    >
      <div className="ov-form" data-testid="category-drawer">
        <div className="ov-preview">
          <CategoryTile category={{ kind, icon, color: effective }} size="lg" />
          <div>
            <div className="ov-preview__name">{name.trim() || T.titleNew}</div>
            <div className="t-small ov-muted">
              {T.kinds[kind]}
              {parent ? T.subOf(parent.name) : ''}
            </div>
          </div>
        </div>
        <SegmentedControl
          value={kind}
          onChange={(k) => {
            setKind(k);
            if (!parent) setColor(kindColor(k));
            if (parent && parent.kind !== k) setParentId('');
          }}
          options={(['expense', 'income', 'transfer'] as const).map((k) => ({
            value: k,
            label: T.kinds[k],
            disabled: !!edited,
            title: edited ? T.kindLocked : undefined,
          }))}
        />
        <TextField
          label={T.name}
          value={name}
          onChange={setName}
          placeholder={T.namePlaceholder}
          autoFocus={!edited}
          inputRef={nameRef}
          name="category-name"
        />
        {candidates.length > 0 ? (
          <Select
            label={T.parent}
            value={parentId}
            onChange={setParentId}
            options={[
              { value: '', label: T.parentNone },
              ...candidates.map((c) => ({ value: c.id, label: c.name })),
            ]}
          />
        ) : null}
        <div>
          <span className="ov-field-label">{T.color}</span>
          <ColorPicker
            value={effective}
            onChange={(c) => setColor(c)}
            disabled={!!parent}
            hint={parent ? T.colorInherited(parent.name) : undefined}
          />
        </div>
        <div>
          <span className="ov-field-label">{T.icon}</span>
          <CategoryIconPicker
            value={icon}
            onChange={setIcon}
            accent={isColorId(effective) ? inkToken(effective) : undefined}
          />
        </div>
      </div>
    </DrawerShell>
  );
}

// ---- Counterparty drawer ----

export interface DrawerCounterparty {
  id: string;
  name: string;
  kind: string;
  parent_id: string | null;
  icon: string | null;
  color: string | null;
  is_favorite: boolean | number | null;
  inn: string | null;
  ogrn: string | null;
  kpp: string | null;
  address: string | null;
  note: string | null;
  egrul_status: string | null;
}

export interface CounterpartySubmission {
  id?: string;
  name: string;
  kind: (typeof COUNTERPARTY_KINDS)[number];
  parentId: string | null;
  icon: string;
  color: string;
  isFavorite: boolean;
  inn: string | null;
  ogrn: string | null;
  kpp: string | null;
  address: string | null;
  note: string | null;
  egrulStatus: 'active' | 'liquidated' | 'reorganizing' | null;
}

export interface InnLookupResult {
  name?: string;
  ogrn?: string | null;
  kpp?: string | null;
  address?: string | null;
  director?: string | null;
  status?: string | null;
}

export interface CounterpartyDrawerProps {
  mode: { kind: 'new' } | { kind: 'edit'; counterparty: DrawerCounterparty };
  counterparties: readonly DrawerCounterparty[];
  onSubmit: (s: CounterpartySubmission) => Promise<unknown>;
  onCancel: () => void;
  onDelete?: (id: string, reassignTo: string | null) => Promise<unknown>;
  showInn?: boolean;
  onLookupByInn?: (inn: string) => Promise<InnLookupResult | null>;
  lookupBusy?: boolean;
  lookupError?: string;
}

const digitsOnly = (s: string | null | undefined) => (s ?? '').replace(/\D/g, '');
const EGRUL = new Set(['active', 'liquidated', 'reorganizing']);

export function CounterpartyDrawer(p: CounterpartyDrawerProps) {
  useNamespace('counterparty');
  const t = useTranslate();
  const edited = p.mode.kind === 'edit' ? p.mode.counterparty : null;
  const [kind, setKind] = useState<CounterpartySubmission['kind']>(
    ((COUNTERPARTY_KINDS as readonly string[]).includes(edited?.kind ?? '')
      ? edited?.kind
      : 'other') as CounterpartySubmission['kind'],
  );
  const [req, setReq] = useState<RequisitesValue>({
    name: edited?.name ?? '',
    inn: edited?.inn ?? '',
    ogrn: edited?.ogrn ?? '',
    kpp: edited?.kpp ?? '',
    address: edited?.address ?? '',
    notes: edited?.note ?? '',
  });
  const [status, setStatus] = useState<CounterpartySubmission['egrulStatus']>(
    EGRUL.has(edited?.egrul_status ?? '')
      ? (edited?.egrul_status as CounterpartySubmission['egrulStatus'])
      : null,
  );
  const [parentId, setParentId] = useState(edited?.parent_id ?? '');
  const [color, setColor] = useState<string>(
    edited && isColorId(edited.color) ? edited.color : NEUTRAL_COLOR_ID,
  );
  const [icon, setIcon] = useState(edited?.icon ?? DEFAULT_COUNTERPARTY_ICON_KEY);
  const [favorite, setFavorite] = useState(!!edited?.is_favorite);
  const [error, setError] = useState<string | null>(null);
  const [checkRequisites, setCheckRequisites] = useState(false);
  const [moving, setMoving] = useState(false);
  const [target, setTarget] = useState('');
  const excluded = edited ? descendantIds(p.counterparties, edited.id) : new Set<string>();
  const candidates = p.counterparties.filter((c) => !excluded.has(c.id)).sort(byName);
  const parent = p.counterparties.find((c) => c.id === parentId) ?? null;
  const effective = parent ? (isColorId(parent.color) ? parent.color : NEUTRAL_COLOR_ID) : color;
  const children = edited ? p.counterparties.filter((c) => c.parent_id === edited.id).sort(byName) : [];
  const block = children.length > 0 ? categoryDrawerTexts(t).subsFirst(children.map((c) => c.name)) : null;

  const [submit, saving] = useBusyAction(async () => {
    const name = req.name.trim();
    if (!name) {
      setError(t('counterparty.drawer.error.name-required'));
      return;
    }
    setError(null);
    // A requisite that fails its check keeps the card open, its text beside the field.
    if (p.showInn) {
      const errs = requisiteErrors(
        { inn: digitsOnly(req.inn), ogrn: digitsOnly(req.ogrn), kpp: digitsOnly(req.kpp) },
        true,
      );
      if (errs.inn || errs.ogrn || errs.kpp || errs.kppMissing) {
        setCheckRequisites(true);
        return;
      }
    }
    await p.onSubmit({
      ...(edited ? { id: edited.id } : {}),
      name,
      kind,
      parentId: parent?.id ?? null,
      icon,
      color: effective,
      isFavorite: favorite,
      inn: digitsOnly(req.inn) || null,
      ogrn: digitsOnly(req.ogrn) || null,
      kpp: digitsOnly(req.kpp) || null,
      address: req.address.trim() || null,
      note: req.notes.trim() || null,
      egrulStatus: status,
    });
  });
  const [remove, deleting] = useBusyAction(async (to: string | null) => {
    if (edited) await p.onDelete?.(edited.id, to);
  });
  const [lookup, lookingUp] = useBusyAction(async (inn: string) => {
    const r = await p.onLookupByInn?.(inn);
    if (!r) return;
    setReq((v) => ({
      ...v,
      name: r.name ?? v.name,
      ogrn: r.ogrn ? digitsOnly(r.ogrn) : v.ogrn,
      kpp: r.kpp ? digitsOnly(r.kpp) : '',
      address: r.address ?? v.address,
      notes:
        !v.notes.trim() && r.director
          ? `${t('counterparty.drawer.notes.directorPrefix')}${r.director}`
          : v.notes,
    }));
    if (r.status && EGRUL.has(r.status)) setStatus(r.status as CounterpartySubmission['egrulStatus']);
  });
  const innDigits = digitsOnly(req.inn);
  const canLookup =
    !!p.onLookupByInn &&
    !lookingUp &&
    !p.lookupBusy &&
    (innDigits.length === 10 || innDigits.length === 12) &&
    isValidInn(innDigits);
  const busy = saving || deleting;
  const deleteButton = (
    <Button
      variant="ghost"
      icon="trash"
      disabled={busy || !!block}
      onClick={() => setMoving(true)}
      data-testid="counterparty-delete"
    >
      {t('counterparty.drawer.action.delete')}
    </Button>
  );

  return (
    <DrawerShell
      title={t(edited ? 'counterparty.drawer.title.edit' : 'counterparty.drawer.title.new')}
      aria-label={t(edited ? 'counterparty.drawer.aria.drawer.edit' : 'counterparty.drawer.aria.drawer.new')}
      hint={t('counterparty.drawer.hint')}
      onCancel={p.onCancel}
      onSubmit={() => void submit()}
      busy={busy}
      banner={error ? <div className="ov-error">{error}</div> : undefined}
      footer={
        moving ? (
          <div className="ov-panel" data-testid="counterparty-move">
            <Select
              label={t('counterparty.drawer.delete.reassignLabel')}
              value={target}
              onChange={setTarget}
              menuMaxHeight={240}
              options={[
                { value: '', label: t('counterparty.drawer.delete.reassignNone') },
                ...p.counterparties
                  .filter((c) => c.id !== edited?.id)
                  .sort(byName)
                  .map((c) => ({ value: c.id, label: c.name })),
              ]}
            />
            <div className="ov-footer">
              <span className="ov-footer__spacer" />
              <Button variant="secondary" onClick={() => setMoving(false)} disabled={deleting}>
                {t('counterparty.drawer.action.cancel')}
              </Button>
              <Button
                variant="destructive"
                disabled={deleting}
                loading={deleting}
                loadingLabel={t('counterparty.drawer.action.confirmDelete.busy')}
                onClick={() => void remove(target || null)}
                data-testid="counterparty-confirm-delete"
              >
                {t('counterparty.drawer.action.confirmDelete')}
              </Button>
            </div>
          </div>
        ) : (
          <div className="ov-footer">
            {edited && p.onDelete ? (
              block ? (
                <Tooltip text={block}>{deleteButton}</Tooltip>
              ) : (
                deleteButton
              )
            ) : null}
            <span className="ov-footer__spacer" />
            <Button variant="secondary" onClick={p.onCancel} disabled={busy}>
              {t('counterparty.drawer.action.cancel')}
            </Button>
            <Button
              onClick={() => void submit()}
              disabled={busy}
              loading={saving}
              loadingLabel={t(
                edited ? 'counterparty.drawer.action.saving' : 'counterparty.drawer.action.creating',
              )}
              data-testid="counterparty-save"
            >
              {t(edited ? 'counterparty.drawer.action.save' : 'counterparty.drawer.action.create')}
            </Button>
          </div>
        )
      }
    >
      <div className="ov-form" data-testid="counterparty-drawer">
        <div className="ov-preview">
          <CounterpartyTile counterparty={{ icon, color: effective }} size="lg" />
          <div>
            <div className="ov-preview__name">
              {req.name.trim() || t('counterparty.drawer.preview.namePlaceholder')}
            </div>
            <div className="t-small ov-muted">
              {parent
                ? t('counterparty.drawer.preview.subLabel', { name: parent.name })
                : t('counterparty.drawer.preview.label')}
            </div>
          </div>
        </div>
        {p.showInn ? (
          <>
            <div>
              <span className="ov-field-label">{t('counterparty.drawer.field.kind')}</span>
              <SegmentedControl
                value={kind}
                onChange={setKind}
                options={COUNTERPARTY_KINDS.map((k) => ({ value: k, label: t(`counterparty.kind.${k}`) }))}
              />
            </div>
            <CounterpartyRequisitesForm
              value={req}
              onChange={setReq}
              onLookupByInn={canLookup ? (inn) => void lookup(inn) : undefined}
              lookupBusy={lookingUp || p.lookupBusy}
              lookupError={p.lookupError}
              strict={checkRequisites}
            />
          </>
        ) : (
          <TextField
            label={t('counterparty.drawer.field.name')}
            value={req.name}
            onChange={(v) => setReq((r) => ({ ...r, name: v }))}
            placeholder={t('counterparty.drawer.placeholder.name')}
            autoFocus={!edited}
            name="counterparty-name"
          />
        )}
        <Select
          label={t('counterparty.drawer.field.parent')}
          value={parentId}
          onChange={setParentId}
          options={[
            { value: '', label: t('counterparty.drawer.parent.none') },
            ...candidates.map((c) => ({ value: c.id, label: c.name })),
          ]}
        />
        <div>
          <span className="ov-field-label">{t('counterparty.drawer.field.color')}</span>
          <ColorPicker
            value={effective}
            onChange={(c) => setColor(c)}
            disabled={!!parent}
            hint={parent ? t('counterparty.drawer.color.inherit.hint', { name: parent.name }) : undefined}
          />
        </div>
        <div>
          <span className="ov-field-label">{t('counterparty.drawer.field.icon')}</span>
          <CounterpartyIconPicker
            value={icon}
            onChange={setIcon}
            accent={isColorId(effective) ? inkToken(effective) : undefined}
          />
        </div>
        <Switch
          checked={favorite}
          onChange={setFavorite}
          label={t('counterparty.drawer.field.favorite')}
          hint={t('counterparty.drawer.field.favorite.hint')}
        />
      </div>
    </DrawerShell>
  );
}
