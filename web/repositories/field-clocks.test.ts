import { beforeEach, expect, it } from 'vitest';
import type { Db } from './statements';
import { dropClocksOfRemovedRows } from './sync-events';
import { bookWithAccounts, contexts, freshDb, rows, sql } from './testing';

const H = (n: number) => `000000000000000${n}:0000:remote01`;

let db: Db;
let live: string;

beforeEach(async () => {
  db = await freshDb();
  const { ctx } = contexts();
  live = (await bookWithAccounts(db, ctx)).card.id;
});

it('drops every clock of a row gone from its table, base and stored alike, and keeps a lone delete clock', async () => {
  await db.run(sql`DELETE FROM "field_clock" WHERE "table_name" = 'account'`);
  // gone: a base over two fields, an edited field and its delete; bare: a base and its delete;
  // tomb: only a remote delete's clock of a row never held; the live account: a base clock.
  await db.run(
    sql`INSERT INTO "row_base_clock" VALUES ('account', 'gone', ${H(1)}, 'd', 6), ('account', 'bare', ${H(1)}, 'd', 6),
          ('account', ${live}, ${H(1)}, 'd', 6)`,
  );
  await db.run(
    sql`INSERT INTO "field_clock" VALUES ('account', 'gone', 'icon', ${H(2)}, 'd'),
          ('account', 'gone', 'deleted_at', ${H(3)}, 'd'), ('account', 'bare', 'deleted_at', ${H(3)}, 'd'),
          ('account', 'tomb', 'deleted_at', ${H(4)}, 'd')`,
  );
  await dropClocksOfRemovedRows(db);
  const left = await rows<{ row_id: string; field_name: string }>(
    db,
    sql`SELECT "row_id", "field_name" FROM "field_clock" WHERE "table_name" = 'account' ORDER BY 1, 2`,
    ['row_id', 'field_name'],
  );
  expect(left).toEqual(
    [
      { row_id: live, field_name: 'book_id' },
      { row_id: live, field_name: 'name' },
      { row_id: 'tomb', field_name: 'deleted_at' },
    ].sort((a, b) => (a.row_id < b.row_id ? -1 : 1)),
  );
});
