// What the import benches set up alike: a fresh headless host whose file dialog answers with the
// bench's file over a new book and its accounts, the picked CSV mapped as the wizard's preview
// maps it, and a run of expense drafts to seed or import.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openDatabase } from '@data/adapter';
import { forgetSharedStore } from '@data/store';
import { parseCsv } from '@exchange/import/csv';
import { convertMappedRow, guessColumnTargets } from '@exchange/import/mapping';
import { pickedFileText } from '@exchange/import/pick';
import { restartHeadlessHost } from '@host/testing';
import type { ImportRow } from '@repositories/import-batches';
import { bookWithAccounts, contexts } from '@repositories/testing';

/** A restarted host whose open dialog picks `file` (its answers written in `dir`), and a new book. */
export async function bookWithPickedFile(dir: string, file: string) {
  const answers = join(dir, 'answers.json');
  writeFileSync(answers, JSON.stringify({ open: file }));
  forgetSharedStore();
  const host = await restartHeadlessHost({ env: { QUORVA_DIALOG_SCRIPT: answers } });
  const { db } = await openDatabase();
  const { ctx } = contexts();
  const fx = await bookWithAccounts(db, ctx);
  return { db, ctx, fx, root: host.root };
}

/** The picked CSV read, parsed and its columns guessed, as the wizard's preview holds it. */
export async function csvPreview(picked: Parameters<typeof pickedFileText>[0]) {
  const table = parseCsv(await pickedFileText(picked));
  const mapping = guessColumnTargets(table.headers);
  const previewRows = table.rows.map((r) => convertMappedRow(r, mapping, table.delimiter));
  return { mapping, previewRows };
}

/**
 * Drafts `from` to `to` (not included) of expenses in roubles on `accountId`, the i-th a minute
 * after the one before from `startAt`, described "операция i", its raw line `raw(i)`.
 */
export function expenseDrafts(
  accountId: string,
  {
    from = 0,
    to,
    startAt,
    amountMinor,
    raw,
  }: {
    from?: number;
    to: number;
    startAt: number;
    amountMinor: (i: number) => number;
    raw: (i: number) => string;
  },
): ImportRow[] {
  return Array.from({ length: to - from }, (_, k) => {
    const i = from + k;
    return {
      raw: raw(i),
      tx: {
        accountId,
        kind: 'expense',
        amountMinor: amountMinor(i),
        currency: 'RUB',
        occurredAt: startAt + i * 60_000,
        description: `операция ${i}`,
      },
    };
  });
}
