// The two quick-create dialogs opened from inside the operation drawer, and the requisites form of a
// business counterparty. Names are shown as text; the owner writes through its handlers.
import './kit.css';
import { type ColorId, isColorId } from '@base/color-keys';
import { DEFAULT_COUNTERPARTY_ICON_KEY } from '@base/icon-keys';
import { guessColorIdByCategory, guessIconKeyByName } from '@base/name-guess';
import { isValidInn, isValidKpp, isValidOgrn } from '@base/requisites';
import { type FormEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { Icon } from './app-icons';
import { Alert, Button, Chip, TextField } from './controls';
import { BUSY_LABELS } from './drawer';
import { CategoryIcon, CounterpartyIcon } from './IconViews';
import { useNamespace, useTranslate } from './i18n/react';
import { Modal } from './Modal';
import { inkToken, tintToken } from './palette-registry';
import { CategoryIconPicker, ColorPicker, CounterpartyIconPicker } from './pickers';

// Dictionary keys, shown in the interface language.
export const QUICK_CATEGORY_TEXTS = {
  title: 'kit.quickCategory.title',
  subtitle: 'kit.quickCategory.subtitle',
  name: 'kit.quickCategory.name',
  placeholderIncome: 'kit.quickCategory.placeholderIncome',
  placeholderOther: 'kit.quickCategory.placeholderOther',
  color: 'kit.quickCategory.color',
  icon: 'kit.quickCategory.icon',
  duplicateBefore: 'kit.quickCategory.duplicateBefore',
  duplicateAfter: 'kit.quickCategory.duplicateAfter',
  pickExisting: 'kit.quickCategory.pickExisting',
  nameRequired: 'kit.quickCategory.nameRequired',
  createFailed: 'kit.quickCategory.createFailed',
  cancel: 'kit.quickCategory.cancel',
  create: 'kit.quickCategory.create',
} as const;

const sameName = (a: string, b: string) =>
  a.trim().toLocaleLowerCase('ru') === b.trim().toLocaleLowerCase('ru');
// The database's unique index on counterparties compares lower(name), which folds Latin letters only.
const sameForDatabase = (a: string, b: string) =>
  a.trim().replace(/[A-Z]/g, (c) => c.toLowerCase()) === b.trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
const isUniqueViolation = (e: unknown) => e instanceof Error && /UNIQUE constraint failed/i.test(e.message);

export interface QuickCategory {
  id: string;
  name: string;
  kind: string;
  icon?: string | null;
  color?: string | null;
}

export interface QuickCreateCategoryDialogProps<C extends QuickCategory> {
  isOpen: boolean;
  initialName?: string;
  kind: string;
  existing: readonly C[];
  onClose: () => void;
  onCreate: (fields: { name: string; kind: string; icon: string; color: ColorId }) => Promise<C>;
  onCreated: (category: C) => void;
}

export function QuickCreateCategoryDialog<C extends QuickCategory>({
  isOpen,
  initialName = '',
  kind,
  existing,
  onClose,
  onCreate,
  onCreated,
}: QuickCreateCategoryDialogProps<C>) {
  const t = useTranslate();
  const [name, setName] = useState(initialName);
  const [icon, setIcon] = useState(() => guessIconKeyByName(initialName));
  const [color, setColor] = useState<ColorId>(() => guessColorIdByCategory(kind, initialName));
  const [iconByHand, setIconByHand] = useState(false);
  const [colorByHand, setColorByHand] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  useEffect(() => {
    if (!isOpen) return;
    setName(initialName);
    setIcon(guessIconKeyByName(initialName));
    setColor(guessColorIdByCategory(kind, initialName));
    setIconByHand(false);
    setColorByHand(false);
    setError(null);
    setBusy(false);
  }, [isOpen, initialName, kind]);

  if (!isOpen) return null;
  const duplicate = name.trim() ? existing.find((c) => sameName(c.name, name)) : undefined;

  const type = (v: string) => {
    setName(v);
    setError(null);
    if (!iconByHand) setIcon(guessIconKeyByName(v));
    if (!colorByHand) setColor(guessColorIdByCategory(kind, v));
  };
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setError(t(QUICK_CATEGORY_TEXTS.nameRequired));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const created = await onCreate({ name: trimmed, kind, icon, color });
      if (alive.current) setBusy(false);
      onCreated(created);
    } catch (err) {
      if (!alive.current) return;
      setBusy(false);
      setError(err instanceof Error && err.message ? err.message : t(QUICK_CATEGORY_TEXTS.createFailed));
    }
  };

  return (
    <Modal
      title={t(QUICK_CATEGORY_TEXTS.title)}
      subtitle={t(QUICK_CATEGORY_TEXTS.subtitle)}
      icon="tag"
      size="md"
      elevated
      onClose={busy ? undefined : onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose} disabled={busy}>
            {t(QUICK_CATEGORY_TEXTS.cancel)}
          </Button>
          <Button onClick={() => void submit()} loading={busy} loadingLabel={t(BUSY_LABELS.create)}>
            {t(QUICK_CATEGORY_TEXTS.create)}
          </Button>
        </>
      }
    >
      <form className="s-quick-create" onSubmit={submit} noValidate>
        <div className="s-quick-create__top">
          <span
            className="s-quick-create__preview"
            style={{ background: tintToken(color), color: inkToken(color) }}
          >
            <CategoryIcon iconKey={icon} size={26} />
          </span>
          <TextField
            label={t(QUICK_CATEGORY_TEXTS.name)}
            value={name}
            onChange={type}
            placeholder={
              kind === 'income'
                ? t(QUICK_CATEGORY_TEXTS.placeholderIncome)
                : t(QUICK_CATEGORY_TEXTS.placeholderOther)
            }
            error={error ?? undefined}
            disabled={busy}
            autoFocus
          />
        </div>
        {duplicate ? (
          <Alert tone="info">
            <div className="s-quick-create__dup">
              <span>
                {t(QUICK_CATEGORY_TEXTS.duplicateBefore)}
                <b>«{duplicate.name}»</b>
                {t(QUICK_CATEGORY_TEXTS.duplicateAfter)}
              </span>
              <Button variant="soft" size="sm" disabled={busy} onClick={() => onCreated(duplicate)}>
                {t(QUICK_CATEGORY_TEXTS.pickExisting)}
              </Button>
            </div>
          </Alert>
        ) : null}
        <div className="s-quick-create__section">
          <span className="t-label">{t(QUICK_CATEGORY_TEXTS.color)}</span>
          <ColorPicker
            value={color}
            disabled={busy}
            onChange={(c) => {
              setColor(c);
              setColorByHand(true);
            }}
          />
        </div>
        <div className="s-quick-create__section">
          <span className="t-label">{t(QUICK_CATEGORY_TEXTS.icon)}</span>
          <div className="s-quick-create__icons">
            <CategoryIconPicker
              value={icon}
              accent={color}
              onChange={(k) => {
                if (busy) return;
                setIcon(k);
                setIconByHand(true);
              }}
            />
          </div>
        </div>
        <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
      </form>
    </Modal>
  );
}

export const COUNTERPARTY_KINDS = ['client', 'supplier', 'employee', 'bank', 'tax', 'other'] as const;
export type CounterpartyKind = (typeof COUNTERPARTY_KINDS)[number];

export interface QuickCounterparty {
  id: string;
  name: string;
  kind?: string | null;
  icon?: string | null;
  color?: string | null;
}

export interface QuickCreateCounterpartyDialogProps<P extends QuickCounterparty> {
  isOpen: boolean;
  initialName?: string;
  defaultKind?: CounterpartyKind;
  showKindSegment?: boolean;
  existing: readonly P[];
  onClose: () => void;
  onCreate: (fields: { name: string; kind: CounterpartyKind; icon: string; color: ColorId }) => Promise<P>;
  onCreated: (counterparty: P) => void;
}

export function QuickCreateCounterpartyDialog<P extends QuickCounterparty>(
  props: QuickCreateCounterpartyDialogProps<P>,
) {
  if (!props.isOpen) return null;
  return <CounterpartyDialogBody {...props} />;
}

function CounterpartyDialogBody<P extends QuickCounterparty>({
  initialName = '',
  defaultKind = 'other',
  showKindSegment,
  existing,
  onClose,
  onCreate,
  onCreated,
}: QuickCreateCounterpartyDialogProps<P>) {
  useNamespace('counterparty');
  const t = useTranslate();
  const [name, setName] = useState(initialName);
  const [kind, setKind] = useState<CounterpartyKind>(defaultKind);
  const [icon, setIcon] = useState(DEFAULT_COUNTERPARTY_ICON_KEY);
  const [color, setColor] = useState<ColorId>('neutral');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  useEffect(() => {
    setName(initialName);
    setKind(defaultKind);
    setIcon(DEFAULT_COUNTERPARTY_ICON_KEY);
    setColor('neutral');
    setError(null);
    setBusy(false);
  }, [initialName, defaultKind]);

  const trimmed = name.trim();
  const duplicate = trimmed ? existing.find((c) => sameName(c.name, trimmed)) : undefined;
  // The database refuses a second live counterparty under the same name: only picking is offered.
  const exact = trimmed ? existing.find((c) => sameForDatabase(c.name, trimmed)) : undefined;

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    if (!trimmed) {
      setError(t('counterparty.drawer.error.name-required'));
      return;
    }
    if (exact) {
      setError(t('counterparty.quickCreate.duplicate.exact', { name: exact.name }));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const created = await onCreate({ name: trimmed, kind, icon, color });
      if (alive.current) setBusy(false);
      onCreated(created);
    } catch (err) {
      if (!alive.current) return;
      setBusy(false);
      setError(
        isUniqueViolation(err)
          ? t('counterparty.quickCreate.duplicate.exact', { name: trimmed })
          : t('counterparty.drawer.error.create-failed'),
      );
    }
  };

  const found = exact ?? duplicate;
  return (
    <Modal
      title={t('counterparty.quickCreate.title')}
      subtitle={t('counterparty.quickCreate.subtitle')}
      icon="users"
      size="md"
      elevated
      onClose={busy ? undefined : onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onClose} disabled={busy}>
            {t('counterparty.drawer.action.cancel')}
          </Button>
          <Button
            onClick={() => void submit()}
            loading={busy}
            loadingLabel={t(BUSY_LABELS.create)}
            disabled={!!exact}
          >
            {t('counterparty.drawer.action.create')}
          </Button>
        </>
      }
    >
      <form className="s-quick-create" onSubmit={submit} noValidate>
        <div className="s-quick-create__top">
          <span
            className="s-quick-create__preview"
            style={{ background: tintToken(color), color: inkToken(color) }}
          >
            <CounterpartyIcon iconKey={icon} size={26} />
          </span>
          <TextField
            label={t('counterparty.drawer.field.name')}
            value={name}
            onChange={(v) => {
              setName(v);
              setError(null);
            }}
            placeholder={t('counterparty.quickCreate.placeholder.name')}
            error={error ?? undefined}
            disabled={busy}
            autoFocus
          />
        </div>
        {found ? (
          <Alert tone={exact ? 'warn' : 'info'}>
            <div className="s-quick-create__dup">
              <span>
                {exact
                  ? t('counterparty.quickCreate.duplicate.exact', { name: found.name })
                  : t('counterparty.quickCreate.duplicate', { name: found.name })}
              </span>
              <Button variant="soft" size="sm" disabled={busy} onClick={() => onCreated(found)}>
                {t('counterparty.quickCreate.duplicate.pick')}
              </Button>
            </div>
          </Alert>
        ) : null}
        {showKindSegment ? (
          <div className="s-quick-create__section">
            <span className="t-label">{t('counterparty.quickCreate.kindLabel')}</span>
            {/* biome-ignore lint/a11y/useSemanticElements: a row of chips acting as one choice */}
            <div
              className="s-quick-create__kinds"
              role="group"
              aria-label={t('counterparty.quickCreate.kind.aria')}
            >
              {COUNTERPARTY_KINDS.map((k) => (
                <Chip
                  key={k}
                  size="md"
                  active={k === kind}
                  aria-pressed={k === kind}
                  onClick={() => !busy && setKind(k)}
                >
                  {t(`counterparty.kind.${k}`)}
                </Chip>
              ))}
            </div>
          </div>
        ) : null}
        <div className="s-quick-create__section">
          <span className="t-label">{t('counterparty.drawer.field.color')}</span>
          <ColorPicker value={color} disabled={busy} onChange={(c) => isColorId(c) && setColor(c)} />
        </div>
        <div className="s-quick-create__section">
          <span className="t-label">{t('counterparty.drawer.field.icon')}</span>
          <div className="s-quick-create__icons">
            <CounterpartyIconPicker value={icon} accent={color} onChange={(k) => !busy && setIcon(k)} />
          </div>
        </div>
        <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
      </form>
    </Modal>
  );
}

// ---- Requisites ----

export interface RequisitesValue {
  name: string;
  inn: string;
  ogrn: string;
  kpp: string;
  address: string;
  notes: string;
}

export interface CounterpartyRequisitesFormProps {
  value: RequisitesValue;
  onChange: (value: RequisitesValue) => void;
  onLookupByInn?: (inn: string) => void;
  lookupBusy?: boolean;
  lookupError?: ReactNode;
  nameError?: ReactNode;
  /** After a refused save: every failing requisite is marked, as the save checks them. */
  strict?: boolean;
}

const digits = (s: string, max: number) => s.replace(/\D/g, '').slice(0, max);

/**
 * While typing, a complete number that fails its check; when saving, also an incomplete one and
 * a company's (10-digit INN) missing KPP.
 */
export function requisiteErrors(v: Pick<RequisitesValue, 'inn' | 'ogrn' | 'kpp'>, saving = false) {
  const company = v.inn.length === 10;
  return {
    inn: v.inn !== '' && (saving || v.inn.length === 10 || v.inn.length === 12) && !isValidInn(v.inn),
    ogrn: v.ogrn !== '' && (saving || v.ogrn.length === 13 || v.ogrn.length === 15) && !isValidOgrn(v.ogrn),
    kpp: v.kpp !== '' && (saving ? company : v.kpp.length === 9) && !isValidKpp(v.kpp),
    kppMissing: saving && company && v.kpp === '',
  };
}

export function CounterpartyRequisitesForm({
  value,
  onChange,
  onLookupByInn,
  lookupBusy,
  lookupError,
  nameError,
  strict = false,
}: CounterpartyRequisitesFormProps) {
  useNamespace('counterparty');
  const t = useTranslate();
  const set = (patch: Partial<RequisitesValue>) => onChange({ ...value, ...patch });
  const errs = requisiteErrors(value, strict);
  const innComplete = (value.inn.length === 10 || value.inn.length === 12) && !errs.inn;
  const innHint =
    lookupError ??
    (errs.inn
      ? t('counterparty.drawer.inn.hint.invalid')
      : onLookupByInn
        ? t('counterparty.drawer.inn.hint.lookup')
        : t('counterparty.drawer.inn.hint.default'));
  return (
    <div className="s-requisites">
      <TextField
        label={t('counterparty.drawer.field.name')}
        value={value.name}
        onChange={(name) => set({ name })}
        placeholder={t('counterparty.drawer.placeholder.name.business')}
        error={nameError ?? undefined}
      />
      <TextField
        label={t('counterparty.drawer.field.inn')}
        value={value.inn}
        onChange={(inn) => set({ inn: digits(inn, 12) })}
        placeholder={t('counterparty.drawer.placeholder.inn')}
        inputMode="numeric"
        hint={errs.inn || lookupError ? undefined : innHint}
        error={errs.inn || lookupError ? innHint : undefined}
        suffix={
          onLookupByInn ? (
            <button
              type="button"
              className="s-requisites__lookup"
              aria-label={t('counterparty.drawer.lookup.aria')}
              disabled={!innComplete || !!lookupBusy}
              onClick={() => onLookupByInn(value.inn)}
            >
              <Icon name="search" size={14} />
            </button>
          ) : undefined
        }
      />
      <div className={value.inn.length === 10 ? 's-requisites__pair' : undefined}>
        <TextField
          label={t('counterparty.drawer.field.ogrn')}
          value={value.ogrn}
          onChange={(ogrn) => set({ ogrn: digits(ogrn, 15) })}
          placeholder={t('counterparty.drawer.placeholder.ogrn')}
          inputMode="numeric"
          hint={errs.ogrn ? undefined : t('counterparty.drawer.ogrn.hint.default')}
          error={errs.ogrn ? t('counterparty.drawer.ogrn.hint.invalid') : undefined}
        />
        {value.inn.length === 10 ? (
          <TextField
            label={t('counterparty.drawer.field.kpp')}
            value={value.kpp}
            onChange={(kpp) => set({ kpp: digits(kpp, 9) })}
            placeholder={t('counterparty.drawer.placeholder.kpp')}
            inputMode="numeric"
            hint={errs.kpp || errs.kppMissing ? undefined : t('counterparty.drawer.kpp.hint.default')}
            error={
              errs.kpp
                ? t('counterparty.drawer.kpp.hint.invalid')
                : errs.kppMissing
                  ? t('counterparty.drawer.kpp.hint.default')
                  : undefined
            }
          />
        ) : null}
      </div>
      <TextField
        label={t('counterparty.drawer.field.address')}
        value={value.address}
        onChange={(address) => set({ address })}
        placeholder={t('counterparty.drawer.placeholder.address')}
      />
      <label className="field">
        <span className="t-label field__label">{t('counterparty.drawer.field.notes')}</span>
        <textarea
          className="s-textarea"
          value={value.notes}
          placeholder={t('counterparty.drawer.placeholder.notes')}
          onChange={(e) => set({ notes: e.target.value })}
        />
      </label>
      {lookupBusy ? (
        <Button variant="ghost" size="sm" loading loadingLabel={t('counterparty.drawer.lookup.busy')}>
          {t('counterparty.drawer.lookup.busy')}
        </Button>
      ) : null}
    </div>
  );
}
