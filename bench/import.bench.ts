// The import of 10,000 drafts as one batch through the headless host. Prints the median;
// asserts nothing about time.
import { applyImportBatch } from '@repositories/import-batches';
import { bookWithAccounts, contexts, freshDb } from '@repositories/testing';
import { it } from 'vitest';
import { expenseDrafts } from './import-setup';
import { sized } from './smoke';

const RUNS = Number(process.env.RUNS ?? sized(5, 1));
const DRAFTS = sized(10_000, 500);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

it('import benchmark', async () => {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const db = await freshDb();
    const { ctx } = contexts();
    const fx = await bookWithAccounts(db, ctx);
    const rows = expenseDrafts(fx.card.id, {
      to: DRAFTS,
      startAt: 1_700_000_000_000,
      amountMinor: (i) => i + 1,
      raw: (i) => `2024-01-01;операция ${i};-${i + 1}`,
    });
    const t0 = performance.now();
    await applyImportBatch(db, { bookId: fx.book.id, source: 'csv', fileName: 'bench.csv', rows }, ctx());
    times.push(performance.now() - t0);
  }
  console.log(
    `import of ${DRAFTS.toLocaleString('en')} drafts: median ${median(times).toFixed(0)} ms over ${RUNS} runs`,
  );
});
