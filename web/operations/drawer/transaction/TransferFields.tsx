// A transfer's fields: into another book or not, the account it leaves and the one it reaches (in
// which book), and the rate when the two keep different currencies.
import type { AccountRow } from '@repositories/rows';
import { AccountSelect, Select, Switch, TextField, useTranslate } from '@ui/index';
import type { CrossBookTargetView, DrawerErrors, DrawerForm } from '../model';
import { FxRateConverter } from './FxRateConverter';
import type { TransactionFormState } from './use-transaction-form';

export function TransferFields({
  f,
  accounts,
  crossBookTargets,
  bookName,
  errors,
  busy,
}: {
  f: TransactionFormState;
  accounts: readonly AccountRow[];
  crossBookTargets: readonly CrossBookTargetView[];
  bookName: string | undefined;
  errors: DrawerErrors;
  busy: boolean;
}) {
  const t = useTranslate();
  const { form, set, cb, isNew, broken } = f;
  return (
    <>
      {f.canCrossBook ? (
        <div className="tx-card">
          <Switch
            checked={form.crossBook}
            disabled={!isNew || busy}
            onChange={f.toggleCrossBook}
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
            value={cb?.sourceBook.name ?? bookName ?? t('tx-drawer.transfer.current-book.fallback')}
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
              patch.targetAccountId = accounts.find((a) => a.id !== id && a.archived_at === null)?.id ?? '';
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
                hint: x.role === 'viewer' ? t('tx-drawer.transfer.cross-book.viewer-disabled') : undefined,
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
          accounts={f.targetAccounts}
          value={form.targetAccountId}
          placeholder={broken ? t('tx-drawer.field.account-target.not-loaded') : undefined}
          disabled={!!cb || f.targetReadOnly || broken}
          allowArchivedValue={!isNew}
          invalid={!!errors.target}
          errorText={errors.target}
          onChange={(id) => set({ targetAccountId: id })}
        />
      </div>
      {f.twoCurrencies ? (
        <FxRateConverter
          form={form}
          set={set}
          srcCur={f.srcCur as string}
          dstCur={f.dstCur as string}
          sourceMinor={f.amountMinor}
          error={errors.fx}
          onBasis={f.chooseBasis}
        />
      ) : null}
    </>
  );
}
