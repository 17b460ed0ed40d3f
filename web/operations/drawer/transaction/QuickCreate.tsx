// A category or counterparty made from the picker's search without leaving the drawer.
import type { CategoryRow, CounterpartyRow } from '@repositories/rows';
import { QuickCreateCategoryDialog, QuickCreateCounterpartyDialog } from '@ui/index';
import type { TransactionDrawerProps } from './props';
import type { TransactionFormState } from './use-transaction-form';

export function QuickCreate({
  props,
  f,
  category,
  counterparty,
  onClose,
}: {
  props: TransactionDrawerProps;
  f: TransactionFormState;
  /** The name typed in the category picker's search, while its dialog is open. */
  category: string | null;
  /** Likewise for the counterparty picker. */
  counterparty: string | null;
  onClose: (which: 'category' | 'counterparty') => void;
}) {
  const { form, set } = f;
  return (
    <>
      {category !== null && props.onQuickCreateCategory ? (
        <QuickCreateCategoryDialog<CategoryRow>
          isOpen
          initialName={category}
          kind={form.kind}
          existing={props.categories.filter((c) => c.kind === form.kind)}
          onClose={() => onClose('category')}
          onCreate={(d) =>
            props.onQuickCreateCategory?.(d.name, d.kind, d.icon, d.color) as Promise<CategoryRow>
          }
          onCreated={(c) => {
            onClose('category');
            set({ categoryId: c.id });
            f.focusAmount();
          }}
        />
      ) : null}
      {counterparty !== null && props.onQuickCreateCounterparty ? (
        <QuickCreateCounterpartyDialog<CounterpartyRow>
          isOpen
          initialName={counterparty}
          defaultKind={form.kind === 'expense' ? 'supplier' : form.kind === 'income' ? 'client' : 'other'}
          showKindSegment={props.counterpartyKindSelectable ?? false}
          existing={props.counterparties}
          onClose={() => onClose('counterparty')}
          onCreate={(d) =>
            props.onQuickCreateCounterparty?.(d.name, d.kind, d.icon, d.color) as Promise<CounterpartyRow>
          }
          onCreated={(c) => {
            onClose('counterparty');
            set({ counterpartyId: c.id });
          }}
        />
      ) : null}
    </>
  );
}
