// The bulk path's search column must hold what the trigger writes, row for row, and the trigger
// must be back, unchanged, whether the batch lands or fails.
import { sql } from 'drizzle-orm';
import { beforeAll, describe, expect, it } from 'vitest';
import { type BatchItem, getBatchExecutor, type QueryDb } from './adapter';
import { insertBookWithAccount } from './fixtures';
import { DESCRIPTION_NORM_TRIGGER, suspendedSearchTrigger, suspendedTriggerFrom } from './search-fill';
import { freshDatabase } from './testing';

const TEXTS: (string | null)[] = [
  'Кофе в СТАРБАКС Coffee SHOP',
  'ЁЛКА ёлка Ёж',
  'АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ',
  'ABCDEFGHIJKLMNOPQRSTUVWXYZ',
  'Її Єє Ґ É Ä Ö ß Ω İ Ǆ',
  '50% _скидка_ \\ "кавычки" ; END',
  '',
  null,
];

let db: QueryDb;
let run: (statements: BatchItem[]) => Promise<void>;
beforeAll(async () => {
  ({ db } = await freshDatabase());
  await insertBookWithAccount(db);
  const executor = getBatchExecutor(db);
  if (!executor) throw new Error('no batch executor');
  run = (statements) => executor(statements);
});

const insert = (prefix: string, texts: readonly (string | null)[], account = 'account-1'): BatchItem => ({
  sql: `INSERT INTO "transaction" ("id", "book_id", "account_id", "kind", "amount_minor", "currency", "occurred_at", "description", "created_at", "updated_at", "hlc", "device_id") VALUES ${texts.map(() => "(?, 'book-1', ?, 'expense', -1, 'RUB', 0, ?, 0, 0, 'h', 'd')").join(', ')}`,
  params: texts.flatMap((t, i) => [`${prefix}-${i}`, account, t]),
});

const norms = async (prefix: string) =>
  (
    await db.all<unknown[]>(
      sql`SELECT "description_norm" FROM "transaction" WHERE "id" LIKE ${`${prefix}-%`} ORDER BY CAST(substr("id", ${prefix.length + 2}) AS INTEGER)`,
    )
  ).map((r) => (Array.isArray(r) ? r[0] : Object.values(r as object)[0]));

const triggerText = async () =>
  (
    await db.all<unknown[]>(
      sql`SELECT "sql" FROM "sqlite_master" WHERE "type" = 'trigger' AND "name" = ${DESCRIPTION_NORM_TRIGGER}`,
    )
  ).map((r) => (Array.isArray(r) ? r[0] : Object.values(r as object)[0]));

describe('the search trigger suspended for a bulk insert', () => {
  it('fills the column exactly as the trigger does and puts the trigger back as it was', async () => {
    const stored = await triggerText();
    const suspended = await suspendedSearchTrigger(db);
    // A migration that changes the trigger's shape makes this null: the bulk path would then
    // silently fall back to the slow row-by-row trigger.
    expect(suspended).not.toBeNull();
    await run([insert('trigger', TEXTS)]);
    await run([
      ...(suspended?.before ?? []),
      insert('bulk', TEXTS),
      ...(suspended?.after(`"id" LIKE ?`, ['bulk-%']) ?? []),
    ]);
    expect(await norms('bulk')).toEqual(await norms('trigger'));
    expect((await norms('bulk'))[0]).toBe('кофе в старбакс coffee shop');
    expect(await triggerText()).toEqual(stored);
    // The trigger works again for the next single insert.
    await run([insert('after', ['ЁЖ'])]);
    expect(await norms('after')).toEqual(['ёж']);
  });

  it('leaves the trigger in place and nothing written when the batch fails', async () => {
    const stored = await triggerText();
    const suspended = await suspendedSearchTrigger(db);
    await expect(
      run([
        ...(suspended?.before ?? []),
        insert('failed', ['Один']),
        insert('failed-fk', ['Два'], 'no-such-account'),
        ...(suspended?.after(`"id" LIKE ?`, ['failed%']) ?? []),
      ]),
    ).rejects.toThrow();
    expect(await norms('failed')).toEqual([]);
    expect(await triggerText()).toEqual(stored);
  });

  it.each([
    [
      'another table',
      'CREATE TRIGGER t AFTER INSERT ON category BEGIN UPDATE "transaction" SET description_norm = lower(NEW.description) WHERE id = NEW.id; END',
    ],
    [
      'a step reading another new column',
      'CREATE TRIGGER t AFTER INSERT ON "transaction"\nBEGIN\n  UPDATE "transaction" SET description_norm = lower(NEW.kind) WHERE id = NEW.id;\nEND',
    ],
    [
      'a step of another kind',
      'CREATE TRIGGER t AFTER INSERT ON "transaction"\nBEGIN\n  DELETE FROM "transaction" WHERE id = NEW.id;\nEND',
    ],
    ['no steps', 'CREATE TRIGGER t AFTER INSERT ON "transaction"\nBEGIN\nEND'],
  ])('keeps a trigger of an unknown shape: %s', (_, text) => {
    expect(suspendedTriggerFrom(text)).toBeNull();
  });
});
