// One remote plan of 2,000 inserts and 10,000 field updates applied as one batch through the
// headless host. Prints the median; asserts nothing about time.
import { newId } from '@data/ids';
import { applyResolvedPlan } from '@repositories/remote-apply';
import { bookWithAccounts, contexts, freshDb } from '@repositories/testing';
import type { ApplyPlan } from '@sync/apply-plan';
import { it } from 'vitest';
import { sized } from './smoke';

const RUNS = sized(5, 1);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

it('remote apply benchmark', async () => {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const db = await freshDb();
    const { ctx } = contexts();
    const fx = await bookWithAccounts(db, ctx);
    const ids = Array.from({ length: 2000 }, () => newId());
    const hlc = (n: number) => `${String(1_800_000_000_000 + n).padStart(13, '0')}-0001-bench`;
    const plan: ApplyPlan = {
      inserts: ids.map((id, i) => ({
        table: 'transaction',
        row_id: id,
        fields: {
          book_id: fx.book.id,
          account_id: fx.card.id,
          kind: 'expense',
          amount_minor: -(i + 1),
          currency: 'RUB',
          occurred_at: 1_700_000_000_000 + i,
          description: `remote ${i}`,
          is_pending: 0,
          created_at: 1,
          updated_at: 1,
          hlc: hlc(0),
          device_id: 'remote',
        },
        field_clocks: { amount_minor: hlc(0), description: hlc(0), occurred_at: hlc(0) },
        hlc: hlc(0),
      })),
      fieldUpdates: Array.from({ length: 10_000 }, (_, i) => ({
        table: 'transaction',
        row_id: ids[i % ids.length] as string,
        field: i % 2 ? 'description' : 'amount_minor',
        value: i % 2 ? `edit ${i}` : -(i + 7),
        hlc: hlc(i + 1),
      })),
      deletes: [],
    };
    const t0 = performance.now();
    const result = await applyResolvedPlan(db, plan, {
      remoteDeviceId: 'remote',
      now: Date.now(),
      bookId: fx.book.id,
    });
    times.push(performance.now() - t0);
    if (result.failedRows.length > 0) throw new Error(`failed rows: ${result.failedRows.length}`);
  }
  console.log(
    `remote apply, 2,000 inserts + 10,000 field updates in one batch: median ${median(times).toFixed(0)} ms over ${RUNS} runs`,
  );
});
