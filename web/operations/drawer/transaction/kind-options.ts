// The drawer's tabs of kind: which the operation may change to, and the tip that says why not.
import type { useTranslate } from '@ui/index';
import type { TransactionFormState } from './use-transaction-form';

export function kindOptions(t: ReturnType<typeof useTranslate>, f: TransactionFormState) {
  const { transferLike, canTransferTab, isNew } = f;
  const kindTip = (k: 'expense' | 'income' | 'transfer') => {
    if (k !== 'transfer') return transferLike ? t('tx-drawer.tooltip.cant-change-from-transfer') : undefined;
    if (canTransferTab) return undefined;
    return isNew
      ? t('tx-drawer.tooltip.transfer-only-on-new')
      : t('tx-drawer.tooltip.cant-change-to-transfer');
  };
  return (['expense', 'income', 'transfer'] as const).map((k) => ({
    value: k,
    label: t(`tx-drawer.tab.${k}`),
    disabled: k === 'transfer' ? !canTransferTab : transferLike,
    title: (k === 'transfer' ? !canTransferTab : transferLike) ? kindTip(k) : undefined,
  }));
}
