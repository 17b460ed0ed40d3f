// The side panel that creates or edits one operation: expense, income, transfer or transfer into
// another book. It validates, builds one submission and hands it to the root's callback.
import '../operations.css';
import {
  AccountSelect,
  Alert,
  CategorySelect,
  CounterpartySelect,
  DateTimePicker,
  type DateTimePickerHandle,
  DrawerShell,
  SegmentedControl,
  TextField,
  useIsMobile,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { useMemo, useRef, useState } from 'react';
import { AttachmentsPicker } from './AttachmentsPicker';
import { categoryChoicesFor, readDateText, receiptOf } from './model';
import { ReceiptCard } from './ReceiptCard';
import { RecurrenceEditor } from './RecurrenceEditor';
import { SeriesScopeDialog } from './SeriesScopeDialog';
import { AmountField } from './transaction/AmountField';
import { DrawerFooter } from './transaction/DrawerFooter';
import { kindOptions } from './transaction/kind-options';
import type { TransactionDrawerProps } from './transaction/props';
import { QuickCreate } from './transaction/QuickCreate';
import { SeriesBanner } from './transaction/SeriesBanner';
import { TransferFields } from './transaction/TransferFields';
import { useDrawerActions } from './transaction/use-drawer-actions';
import { useTransactionForm } from './transaction/use-transaction-form';

export type { TransactionDrawerProps } from './transaction/props';
export { TX_TEXTS } from './transaction/SeriesBanner';

export function TransactionDrawer(props: TransactionDrawerProps) {
  useNamespace('transaction');
  const t = useTranslate();
  const mobile = useIsMobile();
  const {
    accounts,
    categories,
    counterparties,
    currentBook,
    crossBookTargets = [],
    attachments,
    enableCategory = true,
    enableRecurrence = false,
    recurrenceInstance,
    onCancel,
  } = props;
  const [now] = useState(() => props.now ?? Date.now());
  const f = useTransactionForm(props, now);
  const { form, set, isNew, row } = f;
  const [quickCat, setQuickCat] = useState<string | null>(null);
  const [quickCp, setQuickCp] = useState<string | null>(null);
  const dateRef = useRef<DateTimePickerHandle>(null);
  const a = useDrawerActions(props, f, dateRef);
  const { busy, saving } = a;
  // The checks give dictionary keys; any other text passes as it is.
  const errors = Object.fromEntries(
    Object.entries(a.errors).map(([field, text]) => [field, typeof text === 'string' ? t(text) : text]),
  ) as typeof a.errors;

  const categoryChoices = useMemo(
    () => categoryChoicesFor(categories, form.kind, isNew ? null : form.categoryId),
    [categories, form.kind, isNew, form.categoryId],
  );
  const receipt = form.kind !== 'transfer' ? receiptOf(row) : null;
  const anchorMs = readDateText(form.date) ?? now;

  return (
    <DrawerShell
      title={isNew ? t('tx-drawer.title.new') : t('tx-drawer.title.edit')}
      hint={t('tx-drawer.shortcuts')}
      onCancel={onCancel}
      onSubmit={a.save}
      submitLabel={saving ? t('tx-drawer.action.saving') : t('tx-drawer.action.save')}
      busy={busy}
      footer={
        !isNew || !mobile ? (
          <DrawerFooter f={f} a={a} canDelete={!!props.onDelete} onCancel={onCancel} />
        ) : null
      }
      className="tx-drawer"
    >
      <div className="tx-form" data-testid="tx-drawer">
        <SegmentedControl
          full
          aria-label={t('tx-drawer.tab.expense')}
          value={form.kind}
          onChange={f.chooseKind}
          options={kindOptions(t, f)}
        />
        {f.broken ? (
          <Alert tone="warn">
            {t(
              f.legacy
                ? 'tx-drawer.transfer.warning.legacy-without-pair'
                : 'tx-drawer.transfer.warning.lost-pair',
            )}
          </Alert>
        ) : null}
        <AmountField f={f} error={errors.amount} bookName={currentBook?.name} />

        {form.kind === 'transfer' ? (
          <TransferFields
            f={f}
            accounts={accounts}
            crossBookTargets={crossBookTargets}
            bookName={currentBook?.name}
            errors={errors}
            busy={busy}
          />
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
        {f.seriesInstance && recurrenceInstance ? (
          <SeriesBanner
            instance={recurrenceInstance}
            busy={busy}
            onAux={(which) => {
              a.runAux(which).catch(() => {});
            }}
          />
        ) : null}
        {receipt ? <ReceiptCard receipt={receipt} density="compact" /> : null}
        {attachments?.enabled && form.kind !== 'transfer' ? <AttachmentsPicker {...attachments} /> : null}
        {errors.form ? <Alert tone="neg">{errors.form}</Alert> : null}
      </div>
      {a.scopeFor && row ? (
        <SeriesScopeDialog
          action={a.scopeFor.action}
          name={form.description}
          occurredAtMs={row.occurred_at}
          busy={a.scopeBusy}
          onCancel={() => a.setScopeFor(null)}
          onPick={(s) => a.runScope(s).catch(() => {})}
        />
      ) : null}
      <QuickCreate
        props={props}
        f={f}
        category={quickCat}
        counterparty={quickCp}
        onClose={(which) => (which === 'category' ? setQuickCat(null) : setQuickCp(null))}
      />
    </DrawerShell>
  );
}
