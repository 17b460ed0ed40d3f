// Opening the drawer on a row, with what it belongs to: its transfer's other side, the link of
// a transfer between books, or the rule it repeats.
import type { RecurrenceSchedule } from '@base/recurrence';
import type { ReadyStore } from '@data/store';
import { getAccount } from '@repositories/accounts';
import { getRecurringTransaction } from '@repositories/recurring';
import type { TransactionRow } from '@repositories/rows';
import {
  findCrossBookLinkByTransactionId,
  loadCrossBookTransferByLinkId,
} from '@repositories/transfer-crossbook';
import { loadTransfer } from '@repositories/transfers';
import type { AppOverlay } from '../../state';
import { bannerOn, OPERATION_TEXTS, type OperationsHost, PHRASES } from './host';

async function recurrenceOf(store: ReadyStore, row: TransactionRow) {
  if (!row.recurring_source_id || row.status === 'planned') return {};
  try {
    const rule = await getRecurringTransaction(store.db, row.recurring_source_id);
    if (!rule) return {};
    const schedule = JSON.parse(rule.schedule) as RecurrenceSchedule;
    return {
      recurrenceInstance: {
        ruleId: rule.id,
        schedule,
        active: rule.active === 1 && rule.deleted_at === null,
      },
    };
  } catch {
    return {};
  }
}

export function openingHandlers(host: OperationsHost) {
  const banner = bannerOn(host);

  /** Opens the drawer on a row, with its transfer pair, cross-book link or recurring rule. */
  async function openTransaction(row: TransactionRow): Promise<void> {
    const store = host.store();
    if (!store) return;
    const recurrence = await recurrenceOf(store, row);
    const open = (extra: Partial<Extract<AppOverlay, { kind: 'edit-tx' }>> = {}) =>
      host.openOverlay({ kind: 'edit-tx', tx: row, ...recurrence, ...extra });
    if (row.kind !== 'transfer') {
      try {
        const link = await findCrossBookLinkByTransactionId(store.db, row.id);
        if (link) {
          const bundle = await loadCrossBookTransferByLinkId(store.db, link.id);
          const s = host.state.get();
          // A book archived since is still the other side: the transfer keeps its link there.
          const books = new Map([...s.activeBooks, ...s.archivedBooks].map((b) => [b.id, b]));
          const sb = books.get(link.source_book_id);
          const tb = books.get(link.target_book_id);
          if (bundle && sb && tb) {
            const [sa, ta] = await Promise.all([
              getAccount(store.db, bundle.source.account_id),
              getAccount(store.db, bundle.target.account_id),
            ]);
            if (sa && ta) {
              open({
                crossBookEditContext: {
                  linkId: link.id,
                  sourceBookId: sb.id,
                  targetBookId: tb.id,
                  source: bundle.source,
                  target: bundle.target,
                  sourceBook: { id: sb.id, name: sb.name },
                  targetBook: { id: tb.id, name: tb.name },
                  sourceAccount: sa,
                  targetAccount: ta,
                },
              });
              return;
            }
          }
        }
      } catch (e) {
        console.error('cross-book link lookup failed', e);
      }
      open();
      return;
    }
    if (!row.transfer_link_id) {
      host.showBanner(OPERATION_TEXTS.transferWithoutLink, 'warning');
      open();
      return;
    }
    try {
      const bundle = await loadTransfer(store.db, row.transfer_link_id);
      if (!bundle) {
        host.showBanner(OPERATION_TEXTS.transferPairMissing, 'warning');
        open();
        return;
      }
      open({
        transferContext: { linkId: bundle.link.id, source: bundle.source, target: bundle.target },
      });
    } catch (e) {
      banner(e, PHRASES.openTransfer);
    }
  }

  return { openTransaction };
}
