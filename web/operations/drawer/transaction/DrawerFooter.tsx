// The drawer's footer: delete (for a series, after asking which of its operations), cancel and save.
import { Button, ConfirmDeleteButton, useTranslate } from '@ui/index';
import type { DrawerActions } from './use-drawer-actions';
import type { TransactionFormState } from './use-transaction-form';

export function DrawerFooter({
  f,
  a,
  canDelete,
  onCancel,
}: {
  f: TransactionFormState;
  a: DrawerActions;
  canDelete: boolean;
  onCancel: () => void;
}) {
  const t = useTranslate();
  const { busy, deleting, saving } = a;
  const saveTip = f.broken
    ? t('tx-drawer.tooltip.save-disabled-pair-missing')
    : f.targetReadOnly
      ? t('tx-drawer.error.cross-book-no-write')
      : a.saveBlocked
        ? t('tx-drawer.tooltip.save-disabled-fx-required')
        : undefined;

  const deleteButton =
    !f.isNew && canDelete ? (
      f.seriesInstance ? (
        <Button
          variant="ghost"
          icon="trash"
          disabled={busy}
          onClick={() => a.setScopeFor({ action: 'delete' })}
        >
          {t('tx-drawer.action.delete')}
        </Button>
      ) : (
        <span className="tx-delete">
          {f.cb ? (
            <span className="t-small">{t('tx-drawer.delete.warn-pair', { book: f.cb.targetBook.name })}</span>
          ) : null}
          <ConfirmDeleteButton
            label={t('tx-drawer.action.delete')}
            confirmLabel={t('tx-drawer.action.delete-confirm')}
            busyLabel={t('tx-drawer.action.deleting')}
            busy={deleting}
            disabled={busy && !deleting}
            onConfirm={() => a.runDelete()}
          />
        </span>
      )
    ) : null;

  return (
    <>
      {deleteButton}
      <span className="tx-footer__spacer" />
      <Button variant="ghost" onClick={onCancel} disabled={busy}>
        {t('tx-drawer.action.cancel')}
      </Button>
      <Button
        onClick={a.save}
        disabled={a.saveBlocked || (busy && !saving)}
        loading={saving}
        loadingLabel={t('tx-drawer.action.saving')}
        title={saveTip}
        data-testid="tx-save"
      >
        {t('tx-drawer.action.save')}
      </Button>
    </>
  );
}
