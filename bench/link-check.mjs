// The plan-link check inside the book's aggregates over a seeded book: the per-row lookup by id
// beside the rowid set gathered once, taking turns in the same run, each statement's median.
// Usage: node bench/link-check.mjs [runs] [operations]
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { seedBook, withHeadless } from '../e2e/shell-seed.mjs';

const runs = Number(process.argv[2] ?? 7);
const operations = Number(process.argv[3] ?? 100_000);
const forms = {
  'per-row lookup by id': (t) =>
    `NOT EXISTS (SELECT 1 FROM "planned_transaction_link" l WHERE l."planned_transaction_id" = ${t}."id" AND l."deleted_at" IS NULL)`,
  'rowid set, once': (t) =>
    `${t}.rowid NOT IN (SELECT p.rowid FROM "planned_transaction_link" l JOIN "transaction" p ON p."id" = l."planned_transaction_id" WHERE l."deleted_at" IS NULL)`,
};
const statements = {
  'count of the book': (c) =>
    `SELECT count(*) FROM "transaction" t WHERE t."book_id" = ?1 AND t."deleted_at" IS NULL AND t."status" = 'completed' AND ${c('t')}`,
  'balances by account': (c) =>
    `SELECT "account_id", sum("amount_minor") FROM "transaction" WHERE "book_id" = ?1 AND "deleted_at" IS NULL AND "status" = 'completed' AND ${c('"transaction"')} GROUP BY "account_id"`,
  'first page of 200': (c) =>
    `SELECT t."id" FROM "transaction" t WHERE t."book_id" = ?1 AND t."deleted_at" IS NULL AND t."status" = 'completed' AND ${c('t')} ORDER BY t."occurred_at" DESC, t."id" DESC LIMIT 200`,
  'totals of a year': (c) =>
    `SELECT sum(CASE WHEN "amount_minor" > 0 THEN "amount_minor" END), sum(CASE WHEN "amount_minor" < 0 THEN "amount_minor" END) FROM "transaction" WHERE "book_id" = ?1 AND "deleted_at" IS NULL AND "status" = 'completed' AND ${c('"transaction"')} AND "kind" != 'transfer' AND "occurred_at" >= ?2`,
};

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

await withHeadless(join(mkdtempSync(join(tmpdir(), 'quorva-link-bench-')), 'data'), async (h) => {
  const bookId = await seedBook(h, { operations });
  const yearAgo = Date.now() - 365 * 86_400_000;
  console.log(`${operations} operations, ${runs} runs per statement and form, the forms taking turns`);
  for (const [name, build] of Object.entries(statements)) {
    const times = Object.fromEntries(Object.keys(forms).map((f) => [f, []]));
    const answers = {};
    for (let i = -1; i < runs; i++)
      for (const [f, c] of Object.entries(forms)) {
        const t = performance.now();
        const rows = await h.select(build(c), [bookId, yearAgo]);
        if (i >= 0) times[f].push(performance.now() - t);
        answers[f] = JSON.stringify(rows);
      }
    const same = new Set(Object.values(answers)).size === 1;
    const line = Object.entries(times)
      .map(([f, v]) => `${f} ${median(v).toFixed(1)} ms`)
      .join(', ');
    console.log(`  ${name.padEnd(20)} ${line}${same ? '' : '  (ANSWERS DIFFER)'}`);
  }
});
