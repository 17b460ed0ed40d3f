// The handlers on a repeating operation's rule: change or delete the series from one repeat on,
// skip the next repeat, stop repeating.
import {
  deletePersonalRecurrence,
  deletePersonalRecurrenceFromInstance,
  getRecurringTransaction,
  type RecurrenceChanges,
  type RecurrenceScope,
  skipRecurrenceOccurrence,
  updatePersonalRecurrenceFromInstance,
} from '@repositories/recurring';
import { loadMark, touchedBy } from '../../loaders/book';
import { actionSpecs } from '../convention';
import { type OperationsHost, PHRASES } from './host';
import { joined, keysOf, ruleKeys, seriesKeys } from './keys';

export function recurringSpecs(host: OperationsHost) {
  return actionSpecs({
    updateRecurrenceSeries: {
      phrase: PHRASES.seriesUpdate,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, id: string, _scope: RecurrenceScope, change: RecurrenceChanges) =>
        joined(await seriesKeys(store, id), keysOf([change])),
      run: (store, id: string, scope: RecurrenceScope, change: RecurrenceChanges) =>
        updatePersonalRecurrenceFromInstance(store.db, id, scope, change, store.ctx()),
    },
    deleteRecurrenceSeries: {
      phrase: PHRASES.seriesDelete,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: (store, id: string, _scope: RecurrenceScope) => seriesKeys(store, id),
      run: (store, id: string, scope: RecurrenceScope) =>
        deletePersonalRecurrenceFromInstance(store.db, id, scope, store.ctx()),
    },
    skipRecurrence: {
      phrase: PHRASES.skip,
      reload: 'refreshAll',
      change: true,
      close: true,
      // A repeat not written yet is written deleted, which no figure counts; one written already
      // is among the rule's rows.
      touches: (store, ruleId: string) => ruleKeys(store, { ruleId }),
      run: async (store, ruleId: string) => {
        const rule = await getRecurringTransaction(store.db, ruleId);
        if (!rule) throw new Error(`Правило повтора не найдено: ${ruleId}.`);
        await skipRecurrenceOccurrence(store.db, ruleId, rule.next_run_at, store.ctx());
      },
    },
    stopRecurrence: {
      phrase: PHRASES.stop,
      reload: 'refreshAll',
      change: true,
      close: true,
      // Only the rule ends: no operation is written.
      touches: async (_store, _ruleId: string) => ({
        ...touchedBy([]),
        rows: [],
        inserted: [],
        mark: loadMark(host.state),
      }),
      run: (store, ruleId: string) => deletePersonalRecurrence(store.db, ruleId, store.ctx()),
    },
  });
}
