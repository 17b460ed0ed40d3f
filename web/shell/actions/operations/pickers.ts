// Creating a category or a counterparty from a drawer's picker, without leaving the drawer.
import { createCategory } from '@repositories/categories';
import { createCounterparty } from '@repositories/counterparties';
import type { CategoryKind, CounterpartyKind } from '@repositories/rows';
import { OPERATION_TEXTS, type OperationsHost } from './host';

export function pickerHandlers(host: OperationsHost) {
  async function quickCreateCategory(
    name: string,
    kind: CategoryKind,
    icon: string | null,
    color: string | null,
  ) {
    const store = host.store();
    if (!store) throw new Error(OPERATION_TEXTS.storeNotReady);
    const row = await createCategory(
      store.db,
      { bookId: store.book.id, name, kind, icon, color, parentId: null },
      store.ctx(),
    );
    await host.refreshAll();
    host.notifyDataChanged();
    return row;
  }

  async function quickCreateCounterparty(
    name: string,
    kind: CounterpartyKind,
    icon: string | null,
    color: string | null,
  ) {
    const store = host.store();
    if (!store) throw new Error(OPERATION_TEXTS.storeNotReady);
    const row = await createCounterparty(
      store.db,
      { bookId: store.book.id, name, kind, icon, color },
      store.ctx(),
    );
    await host.refreshAll();
    host.notifyDataChanged();
    return row;
  }

  return { quickCreateCategory, quickCreateCounterparty };
}
