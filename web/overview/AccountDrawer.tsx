// Creates and edits an account: kind, currency (a change converts the account at a given rate),
// initial balance, credit limit and colour; archives and restores it.

import { isColorId } from '@base/color-keys';
import { CURRENCIES, CURRENCY_CODES } from '@base/currencies';
import { MoneyParseError, parseMinor } from '@data/money';
import {
  ACCOUNT_KINDS,
  type AccountKind,
  Alert,
  BUSY_LABELS,
  Button,
  ColorPicker,
  currencySymbol,
  DRAWER_CANCEL_LABEL,
  DrawerShell,
  defaultAccountColorId,
  defaultAccountIconKey,
  Modal,
  Select,
  sanitizeAmountInput,
  TextField,
  Tooltip,
  type Translate,
  t as translate,
  useBusyAction,
  useTranslate,
} from '@ui/index';
import { useRef, useState } from 'react';

export const accountDrawerTexts = (t: Translate) => ({
  titleNew: t('accountDrawer.titleNew'),
  titleEdit: t('accountDrawer.titleEdit'),
  name: t('accountDrawer.name'),
  namePlaceholder: t('accountDrawer.namePlaceholder'),
  kind: t('accountDrawer.kind'),
  currency: t('accountDrawer.currency'),
  virtualTitle: t('accountDrawer.virtualTitle'),
  virtualBody: t('accountDrawer.virtualBody'),
  rate: (from: string, to: string) => t('accountDrawer.rate', { from, to }),
  ratePlaceholder: t('accountDrawer.ratePlaceholder'),
  rateHint: (from: string, to: string) => t('accountDrawer.rateHint', { from, to }),
  initial: t('accountDrawer.initial'),
  initialHint: t('accountDrawer.initialHint'),
  color: t('accountDrawer.color'),
  errName: t('accountDrawer.errName'),
  errInitial: t('accountDrawer.errInitial'),
  errInitialOther: t('accountDrawer.errInitialOther'),
  errRateEmpty: t('accountDrawer.errRateEmpty'),
  errRate: t('accountDrawer.errRate'),
  rateNeeded: t('accountDrawer.rateNeeded'),
  unarchive: t('accountDrawer.unarchive'),
  unarchiveBusy: t('accountDrawer.unarchiveBusy'),
  archive: t('accountDrawer.archive'),
  archiveBusy: t('accountDrawer.archiveBusy'),
  create: t('accountDrawer.create'),
  save: t('accountDrawer.save'),
});

/** The credit limit's errors, read through the dictionary when shown. */
const LIMIT_ERRORS = {
  positive: 'accountDrawer.creditLimit.errorPositive',
  parse: 'accountDrawer.creditLimit.errorParse',
} as const;

export const CURRENCY_OPTIONS = CURRENCY_CODES.map((code) => ({
  code,
  name: CURRENCIES[code].name,
  symbol: CURRENCIES[code].sign,
}));

export interface DrawerAccount {
  id: string;
  name: string;
  kind: string;
  currency: string;
  color: string | null;
  initial_balance_minor: number;
  credit_limit_minor: number | null;
  archived_at: number | null;
}

export interface AccountPayload {
  id?: string;
  name: string;
  kind: AccountKind;
  currency: string;
  color: string;
  initialBalanceMinor: number;
  creditLimitMinor: number | null;
  conversionRate?: string;
}

export type AccountDrawerMode =
  | { kind: 'new'; onSubmit: (p: AccountPayload) => Promise<unknown> }
  | {
      kind: 'edit';
      account: DrawerAccount;
      onSubmit: (p: AccountPayload & { id: string }) => Promise<unknown>;
      onArchive: (id: string) => Promise<unknown>;
      onUnarchive?: (id: string) => Promise<unknown>;
    };

type Field = 'name' | 'initial' | 'rate' | 'limit';

/** The drawer's fields as a submission, or the first field in error with its text. */
export function buildAccountPayload(
  v: {
    name: string;
    kind: AccountKind;
    currency: string;
    color: string;
    initial: string;
    rate: string;
    limit: string;
  },
  original: DrawerAccount | null,
  tr: Translate = translate,
): { ok: true; payload: AccountPayload } | { ok: false; field: Field; error: string } {
  const T = accountDrawerTexts(tr);
  const name = v.name.trim();
  if (!name) return { ok: false, field: 'name', error: T.errName };
  let initialBalanceMinor = 0;
  if (v.initial.trim() !== '') {
    try {
      initialBalanceMinor = parseMinor(v.initial, 2);
    } catch (e) {
      return {
        ok: false,
        field: 'initial',
        error: e instanceof MoneyParseError ? T.errInitial : T.errInitialOther,
      };
    }
  }
  let conversionRate: string | undefined;
  if (original && v.currency !== original.currency) {
    const text = v.rate.trim().replace(',', '.');
    if (text === '') return { ok: false, field: 'rate', error: T.errRateEmpty };
    const n = Number(text);
    if (!/^\d+(\.\d+)?$/.test(text) || !(n > 0)) return { ok: false, field: 'rate', error: T.errRate };
    conversionRate = text;
  }
  let creditLimitMinor: number | null = null;
  if (v.kind === 'credit' && v.limit.trim() !== '') {
    try {
      const m = parseMinor(v.limit, 2);
      creditLimitMinor = m > 0 ? m : null;
    } catch (e) {
      return {
        ok: false,
        field: 'limit',
        error: e instanceof MoneyParseError ? LIMIT_ERRORS.positive : LIMIT_ERRORS.parse,
      };
    }
  }
  return {
    ok: true,
    payload: {
      ...(original ? { id: original.id } : {}),
      name,
      kind: v.kind,
      currency: v.currency,
      color: v.color,
      initialBalanceMinor,
      creditLimitMinor,
      ...(conversionRate ? { conversionRate } : {}),
    },
  };
}

const minorText = (m: number) => {
  const neg = m < 0;
  const a = Math.abs(m);
  return `${neg ? '-' : ''}${Math.trunc(a / 100)},${String(a % 100).padStart(2, '0')}`;
};

export function AccountDrawer({
  mode,
  onCancel,
  bookKind,
}: {
  mode: AccountDrawerMode;
  onCancel: () => void;
  bookKind: 'personal' | 'business';
}) {
  const t = useTranslate();
  const T = accountDrawerTexts(t);
  // The limit's errors are dictionary keys; a Russian text from elsewhere passes as it is.
  const limitError = (e: string | undefined) =>
    typeof e === 'string' && e.startsWith('accountDrawer.') ? t(e) : e;
  const original = mode.kind === 'edit' ? mode.account : null;
  const initialKind = (
    original && (ACCOUNT_KINDS as readonly string[]).includes(original.kind) ? original.kind : 'card'
  ) as AccountKind;
  const [name, setName] = useState(original?.name ?? '');
  const [kind, setKind] = useState<AccountKind>(initialKind);
  const [currency, setCurrency] = useState(original?.currency ?? 'RUB');
  const [color, setColor] = useState<string>(
    original && isColorId(original.color) ? original.color : defaultAccountColorId(initialKind),
  );
  const [colorPicked, setColorPicked] = useState(false);
  const [initial, setInitial] = useState(
    original && original.initial_balance_minor !== 0 ? minorText(original.initial_balance_minor) : '',
  );
  const [limit, setLimit] = useState(
    original?.credit_limit_minor && original.credit_limit_minor > 0
      ? minorText(original.credit_limit_minor)
      : '',
  );
  const [rate, setRate] = useState('');
  const [error, setError] = useState<{ field: Field; text: string } | null>(null);
  const refs = {
    name: useRef<HTMLInputElement>(null),
    initial: useRef<HTMLInputElement>(null),
    rate: useRef<HTMLInputElement>(null),
    limit: useRef<HTMLInputElement>(null),
  };
  const rateNeeded = !!original && currency !== original.currency;
  const rateMissing = rateNeeded && rate.trim() === '';

  const [submit, saving] = useBusyAction(async () => {
    const r = buildAccountPayload({ name, kind, currency, color, initial, rate, limit }, original, t);
    if (!r.ok) {
      setError({ field: r.field, text: r.error });
      refs[r.field].current?.focus();
      return;
    }
    setError(null);
    if (mode.kind === 'edit') await mode.onSubmit({ ...r.payload, id: mode.account.id });
    else await mode.onSubmit(r.payload);
  });
  // Archiving takes the account off every list and picker: it is asked first.
  const [asking, setAsking] = useState(false);
  const [archive, archiving] = useBusyAction(async () => {
    if (mode.kind !== 'edit') return;
    setAsking(false);
    if (mode.account.archived_at !== null) await mode.onUnarchive?.(mode.account.id);
    else await mode.onArchive(mode.account.id);
  });
  const busy = saving || archiving;
  const errOf = (f: Field) => (error?.field === f ? error.text : undefined);

  const saveButton = (
    <Button
      onClick={() => void submit()}
      disabled={busy || rateMissing}
      loading={saving}
      loadingLabel={t(original ? BUSY_LABELS.save : BUSY_LABELS.create)}
      data-testid="account-drawer-save"
    >
      {original ? T.save : T.create}
    </Button>
  );

  return (
    <DrawerShell
      title={original ? T.titleEdit : T.titleNew}
      onCancel={onCancel}
      onSubmit={() => void submit()}
      busy={busy}
      submitLabel={original ? T.save : T.create}
      footer={
        <div className="ov-footer">
          {mode.kind === 'edit' && mode.account.archived_at !== null && mode.onUnarchive ? (
            <Button
              variant="secondary"
              onClick={() => void archive()}
              loading={archiving}
              loadingLabel={T.unarchiveBusy}
              disabled={busy}
            >
              {T.unarchive}
            </Button>
          ) : null}
          {mode.kind === 'edit' && mode.account.archived_at === null ? (
            <Button
              variant="ghost"
              icon="archive"
              onClick={() => setAsking(true)}
              data-testid="account-drawer-archive"
              loading={archiving}
              loadingLabel={T.archiveBusy}
              disabled={busy}
            >
              {T.archive}
            </Button>
          ) : null}
          <span className="ov-footer__spacer" />
          <Button variant="secondary" onClick={onCancel} disabled={busy}>
            {t(DRAWER_CANCEL_LABEL)}
          </Button>
          {rateMissing ? <Tooltip text={T.rateNeeded}>{saveButton}</Tooltip> : saveButton}
        </div>
      }
    >
      {asking && mode.kind === 'edit' ? (
        <Modal
          title={t('accountDrawer.archive.title')}
          icon="archive"
          size="sm"
          elevated
          onClose={() => setAsking(false)}
          footer={
            <>
              <Button variant="ghost" onClick={() => setAsking(false)}>
                {DRAWER_CANCEL_LABEL}
              </Button>
              <Button icon="archive" onClick={() => void archive()} data-testid="account-archive-confirm">
                {T.archive}
              </Button>
            </>
          }
        >
          <p className="t-body">{t('accountDrawer.archive.body', { name: mode.account.name })}</p>
        </Modal>
      ) : null}
      <div className="ov-form" data-testid="account-drawer">
        <TextField
          label={T.name}
          value={name}
          onChange={setName}
          placeholder={T.namePlaceholder}
          autoFocus
          inputRef={refs.name}
          error={errOf('name')}
          name="account-name"
        />
        <Select<AccountKind>
          label={T.kind}
          value={kind}
          options={ACCOUNT_KINDS.map((k) => ({
            value: k,
            label: t(`accountKind.${k}`),
            icon: defaultAccountIconKey(k) as never,
          }))}
          onChange={(k) => {
            setKind(k);
            if (!colorPicked) setColor(defaultAccountColorId(k));
          }}
        />
        <Select
          label={T.currency}
          value={currency}
          options={CURRENCY_OPTIONS.map((c) => ({
            value: c.code,
            label: t(`accountDrawer.currencyName.${c.code}`),
            hint: c.symbol,
          }))}
          onChange={setCurrency}
        />
        {bookKind === 'business' && kind === 'virtual' ? (
          <Alert tone="info" title={T.virtualTitle}>
            {T.virtualBody}
          </Alert>
        ) : null}
        {rateNeeded && original ? (
          <TextField
            label={T.rate(original.currency, currency)}
            value={rate}
            onChange={setRate}
            placeholder={T.ratePlaceholder}
            hint={T.rateHint(original.currency, currency)}
            inputMode="decimal"
            inputRef={refs.rate}
            error={errOf('rate')}
            name="account-rate"
          />
        ) : null}
        <TextField
          label={T.initial}
          value={initial}
          onChange={(v) => setInitial(sanitizeAmountInput(v))}
          placeholder="0,00"
          hint={T.initialHint}
          suffix={currencySymbol(currency)}
          inputMode="decimal"
          inputRef={refs.initial}
          error={errOf('initial')}
          name="account-initial"
        />
        {kind === 'credit' ? (
          <TextField
            label={t('accountDrawer.creditLimit.label')}
            value={limit}
            onChange={(v) => setLimit(sanitizeAmountInput(v))}
            placeholder={t('accountDrawer.creditLimit.placeholder')}
            hint={t('accountDrawer.creditLimit.hint')}
            suffix={currencySymbol(currency)}
            inputMode="decimal"
            inputRef={refs.limit}
            error={limitError(errOf('limit'))}
            name="account-limit"
          />
        ) : null}
        <div>
          <span className="ov-field-label">{T.color}</span>
          <ColorPicker
            value={color}
            onChange={(c) => {
              setColor(c);
              setColorPicked(true);
            }}
          />
        </div>
      </div>
    </DrawerShell>
  );
}
