// The business book's expected payment: one, or a monthly series up to a chosen month, and its
// edit with the series question. All its texts are fixed Russian texts.
import '../operations.css';
import { monthlySeriesDates, PLANNED_SERIES_MAX } from '@base/recurrence';
import { formatMinor, parseMinor } from '@data/money';
import type { AccountRow, CategoryRow, CounterpartyRow, TransactionRow } from '@repositories/rows';
import {
  AccountSelect,
  Alert,
  Button,
  CategorySelect,
  CounterpartySelect,
  currencySymbol,
  cx,
  DateTimePicker,
  type DateTimePickerHandle,
  DrawerShell,
  formatAmountMinor,
  Modal,
  MonthPicker,
  SegmentedControl,
  sanitizeAmountInput,
  TextField,
  type Translate,
  textsOf,
  t as translate,
  useBusyAction,
  useTexts,
  useTranslate,
} from '@ui/index';
import { useEffect, useRef, useState } from 'react';
import { firstCategoryOf, localDateText, readDateText } from './model';

export type PlannedScope = 'single' | 'future' | 'series';

export const PLANNED_KEYS = {
  titleNew: 'plannedDrawer.titleNew',
  titleEdit: 'plannedDrawer.titleEdit',
  expense: 'plannedDrawer.expense',
  income: 'plannedDrawer.income',
  hintExpense: 'plannedDrawer.hintExpense',
  hintIncome: 'plannedDrawer.hintIncome',
  hintEmpty: 'plannedDrawer.hintEmpty',
  category: 'plannedDrawer.category',
  noCategory: 'plannedDrawer.noCategory',
  counterparty: 'plannedDrawer.counterparty',
  counterpartyPlaceholder: 'plannedDrawer.counterpartyPlaceholder',
  account: 'plannedDrawer.account',
  accountPlaceholder: 'plannedDrawer.accountPlaceholder',
  expected: 'plannedDrawer.expected',
  title: 'plannedDrawer.title',
  titlePlaceholder: 'plannedDrawer.titlePlaceholder',
  repeat: 'plannedDrawer.repeat',
  once: 'plannedDrawer.once',
  monthly: 'plannedDrawer.monthly',
  until: 'plannedDrawer.until',
  seriesNotice: 'plannedDrawer.seriesNotice',
  cancel: 'plannedDrawer.cancel',
  save: 'plannedDrawer.save',
  saving: 'plannedDrawer.saving',
  remove: 'plannedDrawer.remove',
  removeConfirm: 'plannedDrawer.removeConfirm',
  removing: 'plannedDrawer.removing',
  errAmountRequired: 'plannedDrawer.errAmountRequired',
  errAmountInvalid: 'plannedDrawer.errAmountInvalid',
  errAmountZero: 'plannedDrawer.errAmountZero',
  errAccount: 'plannedDrawer.errAccount',
  errCounterparty: 'plannedDrawer.errCounterparty',
  errDate: 'plannedDrawer.errDate',
  errMonth: 'plannedDrawer.errMonth',
  errEmpty: 'plannedDrawer.errEmpty',
  errTooLong: 'plannedDrawer.errTooLong',
  dialogSave: 'plannedDrawer.dialogSave',
  dialogDelete: 'plannedDrawer.dialogDelete',
  dialogText: 'plannedDrawer.dialogText',
  single: 'plannedDrawer.single',
  future: 'plannedDrawer.future',
  series: 'plannedDrawer.series',
} as const;

export const partlyClosedText = (minor: number) =>
  translate('plannedDrawer.partlyClosed', { amount: groupedAmount(minor) });
export const belowClosedText = (minor: number) =>
  translate('plannedDrawer.belowClosed', { amount: formatMinor(minor, 2) });
export const seriesCountText = (count: number) => translate('plannedDrawer.seriesCount', { count });

function groupedAmount(minor: number): string {
  const abs = Math.abs(minor);
  const whole = String(Math.floor(abs / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  return `${minor < 0 ? '\u2212' : ''}${whole},${String(abs % 100).padStart(2, '0')}`;
}

export interface PlannedPayload {
  kind: 'expense' | 'income';
  amountMinor: number;
  accountId: string;
  counterpartyId: string;
  categoryId?: string;
  description: string;
  expectedAt: number;
  recurrence?: { kind: 'monthly'; until: number };
  scope?: PlannedScope;
}

export type PlannedMode =
  | { kind: 'new'; onSubmit: (p: PlannedPayload) => Promise<unknown>; defaultKind?: 'expense' | 'income' }
  | {
      kind: 'edit';
      plannedTx: TransactionRow;
      closedAmount: number;
      onUpdate: (p: PlannedPayload) => Promise<unknown>;
      onDelete: (scope?: PlannedScope) => Promise<unknown>;
    };

export interface PlannedPaymentDrawerProps {
  accounts: readonly AccountRow[];
  categories: readonly CategoryRow[];
  counterparties: readonly CounterpartyRow[];
  defaultAccountId: string;
  mode: PlannedMode;
  onCancel: () => void;
  now?: number;
}

export interface PlannedForm {
  kind: 'expense' | 'income';
  amount: string;
  accountId: string;
  counterpartyId: string;
  categoryId: string;
  description: string;
  date: string;
  repeat: 'none' | 'monthly';
  untilMonth: string;
}

const monthText = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear() + 1}-${String(d.getMonth() + 1).padStart(2, '0')}`;
};

export function initialPlannedForm(
  mode: PlannedMode,
  defaultAccountId: string,
  categories: readonly CategoryRow[],
  now: number,
): PlannedForm {
  if (mode.kind === 'new') {
    const kind = mode.defaultKind ?? 'expense';
    return {
      kind,
      amount: '',
      accountId: defaultAccountId,
      counterpartyId: '',
      categoryId: firstCategoryOf(categories, kind),
      description: '',
      date: localDateText(now),
      repeat: 'none',
      untilMonth: monthText(now),
    };
  }
  const r = mode.plannedTx;
  const at = r.expected_at ?? r.occurred_at;
  return {
    kind: r.kind === 'income' ? 'income' : 'expense',
    amount: formatAmountMinor(Math.abs(r.amount_minor)),
    accountId: r.account_id,
    counterpartyId: r.counterparty_id ?? '',
    categoryId: r.category_id ?? '',
    description: r.description ?? '',
    date: localDateText(at),
    repeat: 'none',
    untilMonth: monthText(at),
  };
}

/** The end of a "YYYY-MM" month at 23:59:59.999 local time, or null. */
export function monthEnd(text: string): number | null {
  const m = /^(\d{4})-(\d{2})$/.exec(text);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]), 1).getTime() - 1;
}

export function seriesCount(start: number, untilMonth: string): number {
  const end = monthEnd(untilMonth);
  if (end === null || end < start) return 0;
  return monthlySeriesDates(start, end, new Date(start).getDate(), PLANNED_SERIES_MAX + 1).length;
}

export type PlannedErrors = {
  amount?: string;
  account?: string;
  counterparty?: string;
  repeat?: string;
  form?: string;
};

export function buildPlannedPayload(
  form: PlannedForm,
  mode: PlannedMode,
  dateCommitted = true,
  tr: Translate = translate,
): { ok: true; payload: PlannedPayload; asksScope: boolean } | { ok: false; errors: PlannedErrors } {
  const PLANNED_TEXTS = textsOf(tr, PLANNED_KEYS);
  const fail = (errors: PlannedErrors) => ({ ok: false as const, errors });
  if (form.amount.trim() === '') return fail({ amount: PLANNED_TEXTS.errAmountRequired });
  let minor: number;
  try {
    minor = Math.abs(parseMinor(form.amount, 2));
  } catch {
    return fail({ amount: PLANNED_TEXTS.errAmountInvalid });
  }
  if (minor === 0) return fail({ amount: PLANNED_TEXTS.errAmountZero });
  if (mode.kind === 'edit' && mode.closedAmount > 0 && minor < mode.closedAmount)
    return fail({ amount: belowClosedText(mode.closedAmount) });
  const errors: PlannedErrors = {};
  if (!form.accountId) errors.account = PLANNED_TEXTS.errAccount;
  if (!form.counterpartyId) errors.counterparty = PLANNED_TEXTS.errCounterparty;
  if (errors.account || errors.counterparty) return fail(errors);
  const at = dateCommitted ? readDateText(form.date) : null;
  if (at === null) return fail({ form: PLANNED_TEXTS.errDate });
  const payload: PlannedPayload = {
    kind: form.kind,
    amountMinor: minor,
    accountId: form.accountId,
    counterpartyId: form.counterpartyId,
    ...(form.categoryId ? { categoryId: form.categoryId } : {}),
    description: form.description.trim(),
    expectedAt: at,
  };
  if (mode.kind === 'new' && form.repeat === 'monthly') {
    const end = monthEnd(form.untilMonth);
    if (end === null) return fail({ repeat: PLANNED_TEXTS.errMonth });
    if (end < at) return fail({ repeat: PLANNED_TEXTS.errEmpty });
    if (seriesCount(at, form.untilMonth) > PLANNED_SERIES_MAX)
      return fail({ repeat: PLANNED_TEXTS.errTooLong });
    payload.recurrence = { kind: 'monthly', until: end };
  }
  const asksScope = mode.kind === 'edit' && !!mode.plannedTx.recurring_source_id;
  return { ok: true, payload, asksScope };
}

export function PlannedPaymentDrawer({
  accounts,
  categories,
  counterparties,
  defaultAccountId,
  mode,
  onCancel,
  now: fixedNow,
}: PlannedPaymentDrawerProps) {
  const t = useTranslate();
  const PLANNED_TEXTS = useTexts(PLANNED_KEYS);
  const [now] = useState(() => fixedNow ?? Date.now());
  const [form, setForm] = useState(() => initialPlannedForm(mode, defaultAccountId, categories, now));
  const [errors, setErrors] = useState<PlannedErrors>({});
  const [dialog, setDialog] = useState<null | { action: 'save' | 'delete'; payload?: PlannedPayload }>(null);
  const [armed, setArmed] = useState(false);
  const amountRef = useRef<HTMLInputElement>(null);
  const dateRef = useRef<DateTimePickerHandle>(null);
  const set = (p: Partial<PlannedForm>) => setForm((f) => ({ ...f, ...p }));
  useEffect(() => {
    amountRef.current?.focus();
    amountRef.current?.select();
  }, []);
  const series = mode.kind === 'edit' && !!mode.plannedTx.recurring_source_id;

  const [runSave, saving] = useBusyAction(async () => {
    setErrors({});
    const r = buildPlannedPayload(form, mode, dateRef.current ? dateRef.current.commit() : true, t);
    if (!r.ok) {
      setErrors(r.errors);
      return;
    }
    if (r.asksScope) {
      setDialog({ action: 'save', payload: r.payload });
      return;
    }
    if (mode.kind === 'new') await mode.onSubmit(r.payload);
    else await mode.onUpdate(r.payload);
  });
  const [runScope, scopeBusy] = useBusyAction(async (scope: PlannedScope) => {
    if (mode.kind !== 'edit' || !dialog) return;
    if (dialog.action === 'save' && dialog.payload) await mode.onUpdate({ ...dialog.payload, scope });
    else await mode.onDelete(scope);
    setDialog(null);
  });
  const [runDelete, deleting] = useBusyAction(async () => {
    if (mode.kind === 'edit') await mode.onDelete();
  });
  const busy = saving || scopeBusy || deleting;
  const save = () => runSave().catch(() => {});

  let amountMinor = 0;
  try {
    amountMinor = form.amount.trim() ? parseMinor(form.amount, 2) : 0;
  } catch {
    amountMinor = 0;
  }
  const start = readDateText(form.date) ?? now;
  const n = form.repeat === 'monthly' ? seriesCount(start, form.untilMonth) : 0;
  const currency = accounts.find((a) => a.id === form.accountId)?.currency;

  return (
    <DrawerShell
      title={mode.kind === 'new' ? PLANNED_TEXTS.titleNew : PLANNED_TEXTS.titleEdit}
      onCancel={onCancel}
      onSubmit={save}
      busy={busy}
      submitLabel={saving ? PLANNED_TEXTS.saving : PLANNED_TEXTS.save}
      footer={
        <>
          {mode.kind === 'edit' ? (
            series ? (
              <Button
                variant="ghost"
                icon="trash"
                disabled={busy}
                onClick={() => setDialog({ action: 'delete' })}
              >
                {PLANNED_TEXTS.remove}
              </Button>
            ) : armed ? (
              <Button
                variant="destructive"
                icon="trash"
                loading={deleting}
                loadingLabel={PLANNED_TEXTS.removing}
                disabled={busy && !deleting}
                onClick={() => runDelete().catch(() => setArmed(false))}
              >
                {PLANNED_TEXTS.removeConfirm}
              </Button>
            ) : (
              <Button variant="ghost" icon="trash" disabled={busy} onClick={() => setArmed(true)}>
                {PLANNED_TEXTS.remove}
              </Button>
            )
          ) : null}
          <span className="tx-footer__spacer" />
          <Button variant="ghost" onClick={onCancel} disabled={busy}>
            {PLANNED_TEXTS.cancel}
          </Button>
          <Button
            onClick={save}
            loading={saving}
            loadingLabel={PLANNED_TEXTS.saving}
            disabled={busy && !saving}
            data-testid="planned-save"
          >
            {PLANNED_TEXTS.save}
          </Button>
        </>
      }
    >
      <div className="tx-form" data-testid="planned-drawer">
        {mode.kind === 'edit' && mode.closedAmount > 0 ? (
          <Alert tone="info">{partlyClosedText(mode.closedAmount)}</Alert>
        ) : null}
        <SegmentedControl<'expense' | 'income'>
          full
          value={form.kind}
          onChange={(k) => {
            set({ kind: k, categoryId: firstCategoryOf(categories as CategoryRow[], k) });
            requestAnimationFrame(() => amountRef.current?.focus());
          }}
          options={[
            { value: 'expense', label: PLANNED_TEXTS.expense },
            { value: 'income', label: PLANNED_TEXTS.income },
          ]}
        />
        <div
          className={cx('tx-amount', amountMinor === 0 ? '' : form.kind === 'expense' ? 'is-neg' : 'is-pos')}
        >
          <TextField
            size="lg"
            className="s-amount-field"
            inputMode="decimal"
            autoComplete="off"
            placeholder="0,00"
            value={form.amount}
            inputRef={amountRef}
            name="amount"
            onChange={(v) => set({ amount: sanitizeAmountInput(v) })}
            suffix={currency ? currencySymbol(currency) : undefined}
            error={errors.amount}
            hint={
              errors.amount
                ? undefined
                : amountMinor !== 0
                  ? form.kind === 'expense'
                    ? PLANNED_TEXTS.hintExpense
                    : PLANNED_TEXTS.hintIncome
                  : PLANNED_TEXTS.hintEmpty
            }
          />
        </div>
        <CategorySelect
          label={PLANNED_TEXTS.category}
          allowEmpty
          clearLabel={PLANNED_TEXTS.noCategory}
          categories={categories}
          kind={form.kind}
          value={form.categoryId}
          onChange={(id) => set({ categoryId: id })}
        />
        <div>
          <CounterpartySelect
            label={PLANNED_TEXTS.counterparty}
            placeholder={PLANNED_TEXTS.counterpartyPlaceholder}
            counterparties={counterparties}
            value={form.counterpartyId}
            onChange={(id) => set({ counterpartyId: id })}
          />
          {errors.counterparty ? (
            <div className="field__note field__note--error">{errors.counterparty}</div>
          ) : null}
        </div>
        <AccountSelect
          label={PLANNED_TEXTS.account}
          placeholder={PLANNED_TEXTS.accountPlaceholder}
          accounts={accounts}
          value={form.accountId}
          invalid={!!errors.account}
          errorText={errors.account}
          onChange={(id) => set({ accountId: id })}
        />
        <DateTimePicker
          ref={dateRef}
          label={PLANNED_TEXTS.expected}
          value={form.date}
          onChange={(v) => set({ date: v })}
        />
        <TextField
          label={PLANNED_TEXTS.title}
          placeholder={PLANNED_TEXTS.titlePlaceholder}
          value={form.description}
          onChange={(v) => set({ description: v })}
        />
        {mode.kind === 'new' ? (
          <div className="tx-recur">
            <span className="t-label">{PLANNED_TEXTS.repeat}</span>
            <SegmentedControl<'none' | 'monthly'>
              value={form.repeat}
              onChange={(r) => set({ repeat: r })}
              options={[
                { value: 'none', label: PLANNED_TEXTS.once },
                { value: 'monthly', label: PLANNED_TEXTS.monthly },
              ]}
            />
            {form.repeat === 'monthly' ? (
              <MonthPicker
                label={PLANNED_TEXTS.until}
                value={form.untilMonth}
                onChange={(m) => set({ untilMonth: m })}
                error={errors.repeat}
                hint={!errors.repeat && n > 0 ? seriesCountText(n) : undefined}
              />
            ) : null}
          </div>
        ) : null}
        {series ? <Alert tone="info">{PLANNED_TEXTS.seriesNotice}</Alert> : null}
        {errors.form ? <Alert tone="neg">{errors.form}</Alert> : null}
      </div>
      {dialog ? (
        <Modal
          title={dialog.action === 'save' ? PLANNED_TEXTS.dialogSave : PLANNED_TEXTS.dialogDelete}
          tone={dialog.action === 'delete' ? 'destructive' : 'default'}
          size="sm"
          elevated
          closeOnEsc={!scopeBusy}
          onClose={scopeBusy ? undefined : () => setDialog(null)}
          footer={
            <Button variant="ghost" disabled={scopeBusy} onClick={() => setDialog(null)}>
              {PLANNED_TEXTS.cancel}
            </Button>
          }
        >
          <p className="t-body">{PLANNED_TEXTS.dialogText}</p>
          <div className="tx-scope" data-testid="planned-scope">
            {(['single', 'future', 'series'] as const).map((s, i) => (
              <Button
                key={s}
                full
                disabled={scopeBusy}
                variant={dialog.action === 'delete' ? 'destructive' : i === 0 ? 'primary' : 'secondary'}
                onClick={() => runScope(s).catch(() => {})}
              >
                {PLANNED_TEXTS[s]}
              </Button>
            ))}
          </div>
        </Modal>
      ) : null}
    </DrawerShell>
  );
}
