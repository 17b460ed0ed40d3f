// What the drawer's buttons run: the save (or the series scope it asks for first), the delete and
// a series' skip and stop, each busy while it runs.
import { type DateTimePickerHandle, useBusyAction } from '@ui/index';
import { type RefObject, useState } from 'react';
import { buildSubmission, type DrawerErrors, type DrawerSubmission } from '../model';
import type { SeriesScope } from '../SeriesScopeDialog';
import type { SeriesFields, TransactionDrawerProps } from './props';
import type { TransactionFormState } from './use-transaction-form';

export function useDrawerActions(
  props: TransactionDrawerProps,
  f: TransactionFormState,
  dateRef: RefObject<DateTimePickerHandle | null>,
) {
  const { form, isNew, row } = f;
  const [errors, setErrors] = useState<DrawerErrors>({});
  const [scopeFor, setScopeFor] = useState<null | { action: 'save' | 'delete'; fields?: SeriesFields }>(null);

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
    f.broken ||
    f.targetReadOnly ||
    (f.twoCurrencies && (form.lastEdit === 'target' ? form.targetText : form.rateText) === '');

  const [runSave, saving] = useBusyAction(async () => {
    setErrors({});
    const result = buildSubmission(form, {
      opening: props.opening,
      accounts: props.accounts,
      targets: props.crossBookTargets ?? [],
      canTransfer: isNew ? !!props.onSubmitTransfer : !!props.onUpdateTransfer,
      canCrossBook: f.canCrossBook,
      dateCommitted: dateRef.current ? dateRef.current.commit() : true,
      recurrenceInstance: props.recurrenceInstance,
    });
    if (!result.ok) {
      setErrors(result.errors);
      if (result.errors.amount) f.focusAmount();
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
  return {
    errors,
    scopeFor,
    setScopeFor,
    saveBlocked,
    save,
    saving,
    runScope,
    scopeBusy,
    runDelete,
    deleting,
    runAux,
    busy,
  };
}

export type DrawerActions = ReturnType<typeof useDrawerActions>;
