// The amount, coloured by the kind of operation, with a hint that says where the money goes.
import { currencySymbol, cx, sanitizeAmountInput, TextField, useTranslate } from '@ui/index';
import type { TransactionFormState } from './use-transaction-form';

export function AmountField({
  f,
  error,
  bookName,
}: {
  f: TransactionFormState;
  error: string | undefined;
  /** The open book's name, for the hint of a transfer into another book. */
  bookName: string | undefined;
}) {
  const t = useTranslate();
  const { form, amountMinor, cb, target } = f;
  const amountHint = (() => {
    if (error) return undefined;
    if (amountMinor === 0) return t('tx-drawer.amount.hint.empty');
    if (form.kind === 'transfer') {
      if (form.crossBook) {
        const a = cb?.sourceBook.name ?? bookName;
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
  return (
    <div className={cx('tx-amount', amountTone)}>
      <TextField
        size="lg"
        className="s-amount-field"
        inputMode="decimal"
        autoComplete="off"
        placeholder="0,00"
        value={form.amount}
        onChange={(v) => f.set({ amount: sanitizeAmountInput(v) })}
        suffix={f.srcCur ? currencySymbol(f.srcCur) : undefined}
        error={error}
        hint={amountHint}
        aria-label={t('tx-drawer.amount.placeholder')}
        name="amount"
        inputRef={f.amountRef}
      />
    </div>
  );
}
