// What the sync benches write on a device before they time a push or a pull: the device's write
// context and a book's operations journalled as the screens journal them.
import { newId } from '@data/ids';
import type { WriteContext } from '@data/store';
import { type BulkEvent, insertInSlices, recordBulkSyncEvents } from '@repositories/change-journal';
import type { Device } from '@sync/testing';

/** The device's write context, a fresh clock reading each call. */
export const ctxOf = (d: Device) => (): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId: null,
  now: Date.now(),
  hlc: d.hlc.next(),
});

/**
 * `count` expenses on `accountId` with their journal, in slices of 5,000, the i-th a minute after
 * the one before; all under one clock reading, or a reading a slice with `clockPerSlice`.
 */
export async function writeOperations(
  d: Device,
  bookId: string,
  accountId: string,
  count: number,
  { clockPerSlice = false } = {},
) {
  const once = ctxOf(d)();
  for (let start = 0; start < count; start += 5000) {
    const ctx = clockPerSlice && start > 0 ? ctxOf(d)() : once;
    const n = Math.min(5000, count - start);
    const rows = Array.from({ length: n }, (_, i) => ({
      id: newId(),
      book_id: bookId,
      account_id: accountId,
      kind: 'expense',
      amount_minor: -(start + i + 1),
      currency: 'RUB',
      occurred_at: 1_700_000_000_000 + (start + i) * 60_000,
      description: `операция ${start + i}`,
      is_pending: 0,
      created_at: ctx.now,
      updated_at: ctx.now,
      hlc: ctx.hlc,
      device_id: d.deviceId,
    }));
    const events: BulkEvent[] = rows.map(({ id, ...fields }) => ({
      tableName: 'transaction',
      rowId: id,
      op: 'insert',
      fields,
    }));
    await recordBulkSyncEvents(d.db, bookId, events, ctx, () => insertInSlices(d.db, 'transaction', rows));
  }
}
