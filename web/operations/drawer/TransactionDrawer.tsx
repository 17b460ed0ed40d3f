// The side panel that creates or edits one operation: expense, income, transfer or transfer into
// another book. It validates, builds one submission and hands it to the root's callback.
import '../operations.css';
import { pickRateBasis, type RateBasis } from '@data/money';
import type { RecurrenceChanges } from '@repositories/recurring';
import type { AccountRow, CategoryRow, CounterpartyRow } from '@repositories/rows';
import {
  AccountSelect,
  Alert,
  Button,
  CategorySelect,
  ConfirmDeleteButton,
  type CounterpartyKind,
  CounterpartySelect,
  currencySymbol,
  cx,
  DateTimePicker,
  type DateTimePickerHandle,
  DrawerShell,
  Icon,
  QuickCreateCategoryDialog,
  QuickCreateCounterpartyDialog,
  SegmentedControl,
  Select,
  Switch,
  safeLocalStorage,
  sanitizeAmountInput,
  TextField,
  useBusyAction,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  buildSubmission,
  type CrossBookTargetView,
  categoryChoicesFor,
  cleanRateInput,
  commaAmount,
  type DrawerErrors,
  type DrawerForm,
  type DrawerOpening,
  type DrawerSubmission,
  effectiveRate,
  firstCategoryOf,
  formatRate,
  fxSymbol,
  initialForm,
  isTransferLike,
  parseAmount,
  type RecurrenceInstance,
  readDateText,
  readDecimal,
  receiptOf,
} from './model';
import {
  AttachmentsPicker,
  type AttachmentsPickerProps,
  ReceiptCard,
  RecurrenceEditor,
  type SeriesScope,
  SeriesScopeDialog,
  summarizeRecurrence,
} from './parts';

export const TX_TEXTS = {
  recurringFallback: 'Повторяющаяся операция',
} as const;

type SeriesFields = Required<RecurrenceChanges>;

export interface TransactionDrawerProps {
  opening: DrawerOpening;
  accounts: readonly AccountRow[];
  categories: readonly CategoryRow[];
  counterparties: readonly CounterpartyRow[];
  currentBook?: { id: string; name: string };
  crossBookTargets?: readonly CrossBookTargetView[];
  attachments?: (Omit<AttachmentsPickerProps, 'byteLimit'> & { enabled: boolean; byteLimit?: number }) | null;
  enableCategory?: boolean;
  enableRecurrence?: boolean;
  counterpartyKindSelectable?: boolean;
  recurrenceInstance?: RecurrenceInstance;
  onCancel: () => void;
  onSubmit: (s: Extract<DrawerSubmission, { kind: 'new' | 'edit' }>) => Promise<unknown>;
  onSubmitTransfer?: (s: Extract<DrawerSubmission, { kind: 'transfer-new' }>) => Promise<unknown>;
  onSubmitCrossBookTransfer?: (s: Extract<DrawerSubmission, { kind: 'cross-book-new' }>) => Promise<unknown>;
  onUpdateTransfer?: (s: Extract<DrawerSubmission, { kind: 'transfer-update' }>) => Promise<unknown>;
  onUpdateCrossBookTransfer?: (
    s: Extract<DrawerSubmission, { kind: 'cross-book-update' }>,
  ) => Promise<unknown>;
  onDelete?: (id: string) => Promise<unknown>;
  onUpdateRecurrence?: (scope: SeriesScope, fields: SeriesFields) => Promise<unknown>;
  onDeleteRecurrence?: (scope: SeriesScope) => Promise<unknown>;
  onSkipRecurrence?: () => Promise<unknown>;
  onStopRecurrence?: () => Promise<unknown>;
  onQuickCreateCategory?: (name: string, kind: string, icon: string, color: string) => Promise<CategoryRow>;
  onQuickCreateCounterparty?: (
    name: string,
    kind: CounterpartyKind,
    icon: string,
    color: string,
  ) => Promise<CounterpartyRow>;
  now?: number;
}

const basisKey = (src: string, dst: string) => `quorva.fx-rate-basis.v1.${src}_${dst}`;
function rememberedBasis(src: string, dst: string): RateBasis | undefined {
  const v = safeLocalStorage.get(basisKey(src, dst));
  return v === 'per-src' || v === 'per-dst' ? v : undefined;
}

export function TransactionDrawer(props: TransactionDrawerProps) {
  useNamespace('transaction');
  const t = useTranslate();
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const {
    opening,
    accounts,
    categories,
    counterparties,
    currentBook,
    crossBookTargets = [],
    attachments,
    enableCategory = true,
    enableRecurrence = false,
    counterpartyKindSelectable = false,
    recurrenceInstance,
    onCancel,
  } = props;
  const [now] = useState(() => props.now ?? Date.now());
  const isNew = opening.kind === 'new';
  const row = opening.kind === 'edit' ? opening.transaction : undefined;
  const cb = opening.kind === 'edit' ? opening.crossBookEditContext : undefined;
  const tc = opening.kind === 'edit' ? opening.transferContext : undefined;
  const transferLike = row ? isTransferLike(row, categories, !!cb) : false;
  const broken = !!row && transferLike && !cb && !tc;
  const legacy = broken && row?.kind !== 'transfer';

  const [form, setForm] = useState<DrawerForm>(() => {
    const f = initialForm(opening, accounts, categories, crossBookTargets, now);
    const src = cb?.source.currency ?? tc?.source.currency;
    const dst = cb?.target.currency ?? tc?.target.currency;
    if (src && dst && src !== dst) {
      const s = Math.abs((cb?.source ?? tc?.source)?.amount_minor ?? 0);
      const derived = s > 0 ? Math.abs((cb?.target ?? tc?.target)?.amount_minor ?? 0) / s : null;
      f.basis = pickRateBasis({
        srcCurrency: src,
        dstCurrency: dst,
        derivedRate: derived,
        remembered: rememberedBasis(src, dst),
      });
    }
    return f;
  });
  const [errors, setErrors] = useState<DrawerErrors>({});
  const [basisChosen, setBasisChosen] = useState(false);
  const [scopeFor, setScopeFor] = useState<null | { action: 'save' | 'delete'; fields?: SeriesFields }>(null);
  const [quickCat, setQuickCat] = useState<string | null>(null);
  const [quickCp, setQuickCp] = useState<string | null>(null);
  const amountRef = useRef<HTMLInputElement>(null);
  const dateRef = useRef<DateTimePickerHandle>(null);
  const set = (patch: Partial<DrawerForm>) => setForm((f) => ({ ...f, ...patch }));
  const focusAmount = () => requestAnimationFrame(() => amountRef.current?.focus());

  useEffect(() => {
    const el = amountRef.current;
    el?.focus();
    el?.select();
  }, []);

  const target = crossBookTargets.find((x) => x.book.id === (cb?.targetBookId ?? form.targetBookId));
  const targetReadOnly = form.crossBook && target?.role === 'viewer';
  const targetAccounts: readonly AccountRow[] = cb
    ? [cb.targetAccount]
    : form.crossBook
      ? (target?.accounts ?? [])
      : accounts.filter((a) => a.id !== form.sourceAccountId);
  const sourceAccount = (cb ? [cb.sourceAccount] : accounts).find((a) => a.id === form.sourceAccountId);
  const targetAccount = targetAccounts.find((a) => a.id === form.targetAccountId);
  const srcCur = cb?.source.currency ?? tc?.source.currency ?? sourceAccount?.currency;
  const dstCur =
    cb?.target.currency ??
    (tc && form.targetAccountId === tc.target.account_id ? tc.target.currency : undefined) ??
    targetAccount?.currency;
  const twoCurrencies = form.kind === 'transfer' && !!srcCur && !!dstCur && srcCur !== dstCur;

  // While the user has not chosen, a new pair of currencies picks its basis again.
  useEffect(() => {
    if (basisChosen || tc || cb || !srcCur || !dstCur || srcCur === dstCur) return;
    if (form.rateText !== '' || form.targetText !== '') return;
    const b = pickRateBasis({
      srcCurrency: srcCur,
      dstCurrency: dstCur,
      derivedRate: null,
      remembered: rememberedBasis(srcCur, dstCur),
    });
    if (b !== form.basis) setForm((f) => ({ ...f, basis: b }));
  }, [srcCur, dstCur, basisChosen, tc, cb, form.rateText, form.targetText, form.basis]);

  const canTransferTab = isNew
    ? !!props.onSubmitTransfer
    : broken || (tc ? !!props.onUpdateTransfer : cb ? !!props.onUpdateCrossBookTransfer : false);
  const canCrossBook = isNew
    ? !!props.onSubmitCrossBookTransfer && !!currentBook && crossBookTargets.length > 0
    : !!cb && !!props.onUpdateCrossBookTransfer;
  const seriesInstance = !!row?.recurring_source_id && !!recurrenceInstance;

  const chooseKind = (kind: DrawerForm['kind']) => {
    if (kind === form.kind) return;
    set({
      kind,
      categoryId: firstCategoryOf(categories as CategoryRow[], kind),
      ...(kind === 'transfer' ? { counterpartyId: '' } : {}),
    });
    focusAmount();
  };

  const toggleCrossBook = (on: boolean) => {
    if (on) {
      const exchange = categories.find((c) => c.kind === 'system' && c.icon === 'exchange' && !c.parent_id);
      const tb = crossBookTargets.find((x) => x.role !== 'viewer') ?? crossBookTargets[0];
      set({
        crossBook: true,
        categoryId: exchange?.id ?? '',
        targetBookId: tb?.book.id ?? '',
        targetAccountId: tb?.accounts[0]?.id ?? '',
      });
    } else {
      set({
        crossBook: false,
        categoryId: firstCategoryOf(categories as CategoryRow[], 'transfer'),
        targetAccountId:
          accounts.find((a) => a.id !== form.sourceAccountId && a.archived_at === null)?.id ?? '',
      });
    }
  };

  const amountMinor = (() => {
    const a = parseAmount(form.amount);
    return 'minor' in a ? a.minor : 0;
  })();

  const submitWith = async (submission: DrawerSubmission) => {
    switch (submission.kind) {
      case 'new':
      case 'edit':
        return props.onSubmit(submission);
      case 'transfer-new':
        return props.onSubmitTransfer?.(submission);
      case 'transfer-update':
        return props.onUpdateTransfer?.(submission);
      case 'cross-book-new':
        return props.onSubmitCrossBookTransfer?.(submission);
      case 'cross-book-update':
        return props.onUpdateCrossBookTransfer?.(submission);
      case 'series':
        setScopeFor({ action: 'save', fields: submission.fields as SeriesFields });
        return undefined;
    }
  };

  const saveBlocked =
    broken ||
    targetReadOnly ||
    (twoCurrencies && (form.lastEdit === 'target' ? form.targetText : form.rateText) === '');

  const [runSave, saving] = useBusyAction(async () => {
    setErrors({});
    const result = buildSubmission(form, {
      opening,
      accounts,
      targets: crossBookTargets,
      canTransfer: isNew ? !!props.onSubmitTransfer : !!props.onUpdateTransfer,
      canCrossBook,
      dateCommitted: dateRef.current ? dateRef.current.commit() : true,
      recurrenceInstance,
    });
    if (!result.ok) {
      setErrors(result.errors);
      if (result.errors.amount) focusAmount();
      return;
    }
    await submitWith(result.submission);
  });
  const [runScope, scopeBusy] = useBusyAction(async (scope: SeriesScope) => {
    if (!scopeFor) return;
    if (scopeFor.action === 'save' && scopeFor.fields)
      await props.onUpdateRecurrence?.(scope, scopeFor.fields);
    else if (scopeFor.action === 'delete') await props.onDeleteRecurrence?.(scope);
    setScopeFor(null);
  });
  const [runDelete, deleting] = useBusyAction(async () => {
    if (row) await props.onDelete?.(row.id);
  });
  const [runAux, auxBusy] = useBusyAction(async (which: 'skip' | 'stop') => {
    await (which === 'skip' ? props.onSkipRecurrence?.() : props.onStopRecurrence?.());
  });
  const busy = saving || scopeBusy || deleting || auxBusy;
  const save = () => {
    if (!saveBlocked) runSave().catch(() => {});
  };

  // ---- the amount's hint and colour
  const amountHint = (() => {
    if (errors.amount) return undefined;
    if (amountMinor === 0) return t('tx-drawer.amount.hint.empty');
    if (form.kind === 'transfer') {
      if (form.crossBook) {
        const a = cb?.sourceBook.name ?? currentBook?.name;
        const b = cb?.targetBook.name ?? target?.book.name;
        return a && b
          ? t('tx-drawer.amount.hint.cross-book.detailed', { source: a, target: b })
          : t('tx-drawer.amount.hint.cross-book');
      }
      return t('tx-drawer.amount.hint.transfer');
    }
    return t(form.kind === 'expense' ? 'tx-drawer.amount.hint.expense' : 'tx-drawer.amount.hint.income');
  })();
  const amountTone =
    amountMinor === 0 || form.kind === 'transfer' ? '' : form.kind === 'expense' ? 'is-neg' : 'is-pos';

  const kindTip = (k: 'expense' | 'income' | 'transfer') => {
    if (k !== 'transfer') return transferLike ? t('tx-drawer.tooltip.cant-change-from-transfer') : undefined;
    if (canTransferTab) return undefined;
    return isNew
      ? t('tx-drawer.tooltip.transfer-only-on-new')
      : t('tx-drawer.tooltip.cant-change-to-transfer');
  };
  const kinds = (['expense', 'income', 'transfer'] as const).map((k) => ({
    value: k,
    label: t(`tx-drawer.tab.${k}`),
    disabled: k === 'transfer' ? !canTransferTab : transferLike,
    title: (k === 'transfer' ? !canTransferTab : transferLike) ? kindTip(k) : undefined,
  }));

  const categoryChoices = useMemo(
    () => categoryChoicesFor(categories, form.kind, isNew ? null : form.categoryId),
    [categories, form.kind, isNew, form.categoryId],
  );

  const recurrenceSummary = recurrenceInstance
    ? summarizeRecurrence(recurrenceInstance.schedule, t, locale)
    : null;
  const receipt = form.kind !== 'transfer' ? receiptOf(row) : null;
  const anchorMs = readDateText(form.date) ?? now;

  const saveTip = broken
    ? t('tx-drawer.tooltip.save-disabled-pair-missing')
    : targetReadOnly
      ? t('tx-drawer.error.cross-book-no-write')
      : saveBlocked
        ? t('tx-drawer.tooltip.save-disabled-fx-required')
        : undefined;

  const deleteButton =
    !isNew && props.onDelete ? (
      seriesInstance ? (
        <Button
          variant="ghost"
          icon="trash"
          disabled={busy}
          onClick={() => setScopeFor({ action: 'delete' })}
        >
          {t('tx-drawer.action.delete')}
        </Button>
      ) : (
        <span className="tx-delete">
          {cb ? (
            <span className="t-small">{t('tx-drawer.delete.warn-pair', { book: cb.targetBook.name })}</span>
          ) : null}
          <ConfirmDeleteButton
            label={t('tx-drawer.action.delete')}
            confirmLabel={t('tx-drawer.action.delete-confirm')}
            busyLabel={t('tx-drawer.action.deleting')}
            busy={deleting}
            disabled={busy && !deleting}
            onConfirm={() => runDelete()}
          />
        </span>
      )
    ) : null;

  const footer =
    !isNew || !mobile ? (
      <>
        {deleteButton}
        <span className="tx-footer__spacer" />
        <Button variant="ghost" onClick={onCancel} disabled={busy}>
          {t('tx-drawer.action.cancel')}
        </Button>
        <Button
          onClick={save}
          disabled={saveBlocked || (busy && !saving)}
          loading={saving}
          loadingLabel={t('tx-drawer.action.saving')}
          title={saveTip}
          data-testid="tx-save"
        >
          {t('tx-drawer.action.save')}
        </Button>
      </>
    ) : null;

  const fxBlock = twoCurrencies ? (
    <FxRateConverter
      form={form}
      set={set}
      srcCur={srcCur as string}
      dstCur={dstCur as string}
      sourceMinor={amountMinor}
      error={errors.fx}
      onBasis={(b) => {
        setBasisChosen(true);
        const patch: Partial<DrawerForm> = { basis: b };
        const r = readDecimal(form.rateText);
        if (form.lastEdit !== 'target' && r !== null && r > 0) patch.rateText = formatRate(1 / r);
        safeLocalStorage.set(basisKey(srcCur as string, dstCur as string), b);
        set(patch);
      }}
    />
  ) : null;

  return (
    <DrawerShell
      title={isNew ? t('tx-drawer.title.new') : t('tx-drawer.title.edit')}
      hint={t('tx-drawer.shortcuts')}
      onCancel={onCancel}
      onSubmit={save}
      submitLabel={saving ? t('tx-drawer.action.saving') : t('tx-drawer.action.save')}
      busy={busy}
      footer={footer}
      className="tx-drawer"
    >
      <div className="tx-form" data-testid="tx-drawer">
        <SegmentedControl
          full
          aria-label={t('tx-drawer.tab.expense')}
          value={form.kind}
          onChange={chooseKind}
          options={kinds}
        />
        {broken ? (
          <Alert tone="warn">
            {t(
              legacy
                ? 'tx-drawer.transfer.warning.legacy-without-pair'
                : 'tx-drawer.transfer.warning.lost-pair',
            )}
          </Alert>
        ) : null}
        <div className={cx('tx-amount', amountTone)}>
          <TextField
            size="lg"
            className="s-amount-field"
            inputMode="decimal"
            autoComplete="off"
            placeholder="0,00"
            value={form.amount}
            onChange={(v) => set({ amount: sanitizeAmountInput(v) })}
            suffix={srcCur ? currencySymbol(srcCur) : undefined}
            error={errors.amount}
            hint={amountHint}
            aria-label={t('tx-drawer.amount.placeholder')}
            name="amount"
            inputRef={amountRef}
          />
        </div>

        {form.kind === 'transfer' ? (
          <>
            {canCrossBook ? (
              <div className="tx-card">
                <Switch
                  checked={form.crossBook}
                  disabled={!isNew || busy}
                  onChange={toggleCrossBook}
                  label={t('tx-drawer.transfer.cross-book.toggle')}
                  hint={t('tx-drawer.transfer.cross-book.description')}
                />
              </div>
            ) : null}
            <div className="tx-transfer-row">
              <div className="tx-eyebrow">
                {t('tx-drawer.transfer.from.eyebrow')} · <span>{t('tx-drawer.transfer.from.hint')}</span>
              </div>
              {form.crossBook ? (
                <TextField
                  readOnly
                  size="sm"
                  value={
                    cb?.sourceBook.name ?? currentBook?.name ?? t('tx-drawer.transfer.current-book.fallback')
                  }
                />
              ) : null}
              <AccountSelect
                label={
                  form.crossBook
                    ? t('tx-drawer.field.account-source.crossbook')
                    : t('tx-drawer.field.account-source')
                }
                accounts={cb ? [cb.sourceAccount] : accounts}
                value={form.sourceAccountId}
                disabled={!!cb || broken}
                allowArchivedValue={!isNew}
                invalid={!!errors.source}
                errorText={errors.source}
                onChange={(id) => {
                  const patch: Partial<DrawerForm> = { sourceAccountId: id };
                  if (!form.crossBook && id === form.targetAccountId)
                    patch.targetAccountId =
                      accounts.find((a) => a.id !== id && a.archived_at === null)?.id ?? '';
                  set(patch);
                }}
              />
            </div>
            <div className="tx-transfer-row">
              <div className="tx-eyebrow">
                {t('tx-drawer.transfer.to.eyebrow')} · <span>{t('tx-drawer.transfer.to.hint')}</span>
              </div>
              {form.crossBook ? (
                cb ? (
                  <TextField
                    readOnly
                    size="sm"
                    value={cb.targetBook.name || t('tx-drawer.transfer.target-book.fallback')}
                  />
                ) : (
                  <Select
                    aria-label={t('tx-drawer.aria.book-target')}
                    value={form.targetBookId}
                    options={crossBookTargets.map((x) => ({
                      value: x.book.id,
                      label:
                        x.role === 'viewer'
                          ? `${x.book.name}${t('tx-drawer.transfer.cross-book.viewer-suffix')}`
                          : x.book.name,
                      disabled: x.role === 'viewer',
                      hint:
                        x.role === 'viewer' ? t('tx-drawer.transfer.cross-book.viewer-disabled') : undefined,
                    }))}
                    onChange={(id) => {
                      const tb = crossBookTargets.find((x) => x.book.id === id);
                      if (!tb || tb.role === 'viewer') return;
                      set({ targetBookId: id, targetAccountId: tb.accounts[0]?.id ?? '' });
                    }}
                  />
                )
              ) : null}
              <AccountSelect
                label={
                  form.crossBook
                    ? t('tx-drawer.field.account-target.crossbook')
                    : t('tx-drawer.field.account-target')
                }
                accounts={targetAccounts}
                value={form.targetAccountId}
                placeholder={broken ? t('tx-drawer.field.account-target.not-loaded') : undefined}
                disabled={!!cb || targetReadOnly || broken}
                allowArchivedValue={!isNew}
                invalid={!!errors.target}
                errorText={errors.target}
                onChange={(id) => set({ targetAccountId: id })}
              />
            </div>
            {fxBlock}
          </>
        ) : (
          <AccountSelect
            label={t('tx-drawer.field.account')}
            accounts={accounts}
            value={form.sourceAccountId}
            allowArchivedValue={!isNew}
            invalid={!!errors.source}
            errorText={errors.source}
            onChange={(id) => set({ sourceAccountId: id })}
          />
        )}

        {enableCategory ? (
          <CategorySelect
            label={t('tx-drawer.field.category')}
            allowEmpty
            placeholder={t('tx-drawer.field.category.placeholder')}
            clearLabel={t('tx-drawer.field.category.placeholder')}
            categories={categoryChoices}
            value={form.categoryId}
            onChange={(id) => set({ categoryId: id })}
            onCreateRequested={props.onQuickCreateCategory ? (q) => setQuickCat(q) : undefined}
          />
        ) : null}
        {form.kind !== 'transfer' ? (
          <CounterpartySelect
            label={t('tx-drawer.field.counterparty')}
            allowEmpty
            placeholder={t('tx-drawer.field.counterparty.placeholder')}
            clearLabel={t('tx-drawer.field.counterparty.placeholder')}
            counterparties={counterparties}
            value={form.counterpartyId}
            onChange={(id) => set({ counterpartyId: id })}
            onCreateRequested={props.onQuickCreateCounterparty ? (q) => setQuickCp(q) : undefined}
          />
        ) : null}
        <DateTimePicker
          ref={dateRef}
          label={t('tx-drawer.field.date')}
          value={form.date}
          onChange={(v) => set({ date: v })}
        />
        {errors.date ? <div className="field__note field__note--error">{errors.date}</div> : null}
        <TextField
          label={t('tx-drawer.field.description')}
          placeholder={t('tx-drawer.field.description.placeholder')}
          value={form.description}
          onChange={(v) => set({ description: v })}
          name="description"
        />
        {isNew && enableRecurrence && !form.crossBook && form.kind !== 'transfer' ? (
          <RecurrenceEditor
            value={form.recurrence}
            onChange={(r) => set({ recurrence: r })}
            anchorMs={anchorMs}
          />
        ) : null}
        {seriesInstance && recurrenceSummary ? (
          <div className="tx-card" data-testid="series-banner">
            <Icon name="repeat" size={16} />
            <span>
              <strong>{t('tx-recur.banner.instance.title')}</strong> ·{' '}
              {recurrenceSummary.head
                ? `${recurrenceSummary.head}, ${recurrenceSummary.tail}`
                : TX_TEXTS.recurringFallback}{' '}
              · {t('tx-recur.sum.auto')}
            </span>
            {recurrenceInstance?.active ? (
              <span className="tx-card__links">
                <button
                  type="button"
                  className="ops-link"
                  disabled={busy}
                  onClick={() => runAux('skip').catch(() => {})}
                >
                  {t('tx-recur.action.skip')}
                </button>
                <button
                  type="button"
                  className="ops-link"
                  disabled={busy}
                  onClick={() => runAux('stop').catch(() => {})}
                >
                  {t('tx-recur.action.stop')}
                </button>
              </span>
            ) : null}
          </div>
        ) : null}
        {receipt ? <ReceiptCard receipt={receipt} density="compact" /> : null}
        {attachments?.enabled && form.kind !== 'transfer' ? <AttachmentsPicker {...attachments} /> : null}
        {errors.form ? <Alert tone="neg">{errors.form}</Alert> : null}
      </div>
      {scopeFor && row ? (
        <SeriesScopeDialog
          action={scopeFor.action}
          name={form.description}
          occurredAtMs={row.occurred_at}
          busy={scopeBusy}
          onCancel={() => setScopeFor(null)}
          onPick={(s) => runScope(s).catch(() => {})}
        />
      ) : null}
      {quickCat !== null && props.onQuickCreateCategory ? (
        <QuickCreateCategoryDialog<CategoryRow>
          isOpen
          initialName={quickCat}
          kind={form.kind}
          existing={categories.filter((c) => c.kind === form.kind)}
          onClose={() => setQuickCat(null)}
          onCreate={(f) =>
            props.onQuickCreateCategory?.(f.name, f.kind, f.icon, f.color) as Promise<CategoryRow>
          }
          onCreated={(c) => {
            setQuickCat(null);
            set({ categoryId: c.id });
            focusAmount();
          }}
        />
      ) : null}
      {quickCp !== null && props.onQuickCreateCounterparty ? (
        <QuickCreateCounterpartyDialog<CounterpartyRow>
          isOpen
          initialName={quickCp}
          defaultKind={form.kind === 'expense' ? 'supplier' : form.kind === 'income' ? 'client' : 'other'}
          showKindSegment={counterpartyKindSelectable}
          existing={counterparties}
          onClose={() => setQuickCp(null)}
          onCreate={(f) =>
            props.onQuickCreateCounterparty?.(f.name, f.kind, f.icon, f.color) as Promise<CounterpartyRow>
          }
          onCreated={(c) => {
            setQuickCp(null);
            set({ counterpartyId: c.id });
          }}
        />
      ) : null}
    </DrawerShell>
  );
}

const ruNumber = (v: number) =>
  new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(v);

function FxRateConverter({
  form,
  set,
  srcCur,
  dstCur,
  sourceMinor,
  error,
  onBasis,
}: {
  form: DrawerForm;
  set: (p: Partial<DrawerForm>) => void;
  srcCur: string;
  dstCur: string;
  sourceMinor: number;
  error?: string;
  onBasis: (b: RateBasis) => void;
}) {
  const t = useTranslate();
  const rate = effectiveRate(form, sourceMinor);
  const rateShown =
    form.lastEdit === 'target' && rate !== null
      ? formatRate(form.basis === 'per-src' ? rate : 1 / rate)
      : form.rateText;
  const targetShown =
    form.lastEdit === 'rate' && rate !== null && sourceMinor > 0
      ? ruNumber((sourceMinor / 100) * rate)
      : form.targetText;
  const srcSym = fxSymbol(srcCur);
  const dstSym = fxSymbol(dstCur);
  const unit = (code: string, sym: string) => {
    const k = `tx-drawer.fx.cur.${code}`;
    const v = t(k);
    return v === k ? `1 ${sym}` : v;
  };
  const basisRate = rate === null ? null : form.basis === 'per-src' ? rate : 1 / rate;
  const rateTail =
    basisRate !== null
      ? `${t('tx-drawer.fx.result.atRate')} ${formatRate(basisRate)} ${form.basis === 'per-src' ? dstSym : srcSym} ${t('tx-drawer.fx.result.per')} ${form.basis === 'per-src' ? unit(srcCur, srcSym) : unit(dstCur, dstSym)}`
      : null;
  const note = error
    ? error
    : rateTail && sourceMinor > 0
      ? `${ruNumber(sourceMinor / 100)} ${srcSym} ${t('tx-drawer.fx.result.become')} ${ruNumber((sourceMinor / 100) * (rate as number))} ${dstSym} · ${rateTail}`
      : (rateTail ?? t('tx-drawer.fx.result.empty'));
  return (
    <div className="tx-fx" data-testid="fx-block">
      <div className="tx-fx__head">
        <span className="t-label">{t('tx-drawer.fx.label')}</span>
        <span className="t-small">{t('tx-drawer.fx.dir.caption')}</span>
        <SegmentedControl<RateBasis>
          size="sm"
          aria-label={t('tx-drawer.fx.dir.aria')}
          value={form.basis}
          onChange={onBasis}
          options={[
            { value: 'per-src', label: t('tx-drawer.fx.dir.option', { sym: srcSym }) },
            { value: 'per-dst', label: t('tx-drawer.fx.dir.option', { sym: dstSym }) },
          ]}
        />
      </div>
      <div className="tx-fx__inputs">
        <TextField
          size="sm"
          label={t('tx-drawer.fx.source')}
          value={form.amount}
          onChange={(v) => set({ amount: v })}
          aria-label={t('tx-drawer.fx.aria.source')}
        />
        <TextField
          size="sm"
          label={t('tx-drawer.fx.rate')}
          placeholder={t('tx-drawer.fx.placeholder')}
          value={rateShown}
          aria-label={t('tx-drawer.fx.aria.rate', { src: srcCur, dst: dstCur })}
          name="fx-rate"
          onChange={(v) => set({ rateText: cleanRateInput(v), lastEdit: 'rate' })}
        />
        <TextField
          size="sm"
          label={t('tx-drawer.fx.target')}
          placeholder={t('tx-drawer.fx.placeholder')}
          value={targetShown}
          aria-label={t('tx-drawer.fx.aria.target')}
          name="fx-target"
          onChange={(v) => set({ targetText: cleanRateInput(v), lastEdit: 'target' })}
          onBlur={() => {
            const v = readDecimal(form.targetText);
            if (form.lastEdit === 'target' && v !== null && v > 0)
              set({ targetText: commaAmount(Math.round(v * 100)) });
          }}
        />
      </div>
      <div className={cx('t-small', error && 'tx-fx__error')}>{note}</div>
    </div>
  );
}
