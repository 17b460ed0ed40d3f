// The sync snapshot: the book data format's container, whose document also carries the book's
// field clocks and the clocks of its deleted rows. Without them a device starting from the
// snapshot could not merge later envelopes the way the devices that kept their clocks do.
import {
  createBookSnapshot,
  DESKTOP_APP_NAME,
  packSnapshotContainer,
  readSnapshotDocument,
  restoreBookFromDocument,
} from '@exchange/format';
import { DOCUMENT_ARRAYS, TABLE_OF } from '@exchange/format/layouts';
import { getBatchExecutor, isSyncedTable } from '@repositories/change-journal';
import { type Db, ident, list, selectRows } from '@repositories/shared';
import { sql } from 'drizzle-orm';
import type { SnapshotCodec } from './create-engine';
import { TOMBSTONE_FIELD } from './merge';

/** The document key of the clocks; readers of the data format skip keys they do not know. */
export const SYNC_CLOCKS_KEY = 'sync_field_clocks';
/** Below every real clock: a row restored without its clocks loses to any later write. */
export const RESTORED_WITHOUT_CLOCK = '0000000000000000:0000:00000000';
const SLICE = 400;

type ClockRow = [table: string, rowId: string, field: string, hlc: string];

/** Every row id of the book, live or deleted, per synced table, through the book or the row's parent. */
async function bookRowIds(db: Db, bookId: string): Promise<Map<string, string[]>> {
  const scopes: [string, ReturnType<typeof sql>][] = [
    ['book', sql`"id" = ${bookId}`],
    ...(
      [
        'book_membership',
        'account_group',
        'account',
        'category',
        'tag',
        'counterparty',
        'transfer_link',
        'recurring_transaction',
        'import_batch',
        'transaction',
        'budget',
        'cashback_rule',
      ] as const
    ).map((t) => [t, sql`"book_id" = ${bookId}`] as [string, ReturnType<typeof sql>]),
    [
      'transaction_split',
      sql`"transaction_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId})`,
    ],
    [
      'transaction_tag',
      sql`"transaction_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId})`,
    ],
    ['attachment', sql`"transaction_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId})`],
    [
      'planned_transaction_link',
      sql`"planned_transaction_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId})`,
    ],
    ['budget_category', sql`"budget_id" IN (SELECT "id" FROM "budget" WHERE "book_id" = ${bookId})`],
    ['budget_tag', sql`"budget_id" IN (SELECT "id" FROM "budget" WHERE "book_id" = ${bookId})`],
    ['budget_counterparty', sql`"budget_id" IN (SELECT "id" FROM "budget" WHERE "book_id" = ${bookId})`],
    [
      'import_record',
      sql`"import_batch_id" IN (SELECT "id" FROM "import_batch" WHERE "book_id" = ${bookId})`,
    ],
    ['cross_book_transfer_link', sql`("source_book_id" = ${bookId} OR "target_book_id" = ${bookId})`],
  ];
  const out = new Map<string, string[]>();
  for (const [table, where] of scopes) {
    const rows = await selectRows<{ id: string }>(db, sql`SELECT "id" FROM ${ident(table)} WHERE ${where}`, [
      'id',
    ]);
    out.set(
      table,
      rows.map((r) => String(r.id)),
    );
  }
  return out;
}

async function clocksOf(db: Db, ids: Map<string, string[]>): Promise<ClockRow[]> {
  const out: ClockRow[] = [];
  for (const [table, all] of ids) {
    for (let i = 0; i < all.length; i += SLICE) {
      const rows = await selectRows<{ row_id: string; field_name: string; hlc: string }>(
        db,
        sql`SELECT "row_id", "field_name", "hlc" FROM "field_clock"
            WHERE "table_name" = ${table} AND "row_id" IN (${list(all.slice(i, i + SLICE))})`,
        ['row_id', 'field_name', 'hlc'],
      );
      for (const r of rows) out.push([table, String(r.row_id), String(r.field_name), String(r.hlc)]);
    }
  }
  return out;
}

/** Clocks of this book's deleted rows: the journal's own deletes and the tombstone clocks. */
async function tombstonesOf(db: Db, bookId: string, ids: Map<string, string[]>): Promise<ClockRow[]> {
  const out: ClockRow[] = [];
  for (const [table, all] of ids) {
    for (let i = 0; i < all.length; i += SLICE) {
      const slice = all.slice(i, i + SLICE);
      const rows = await selectRows<{ id: string; hlc: string }>(
        db,
        sql`SELECT r."id", max(coalesce(e."hlc", ''), coalesce(c."hlc", '')) FROM ${ident(table)} r
            LEFT JOIN (SELECT "row_id", max("hlc") AS "hlc" FROM "sync_event"
                       WHERE "book_id" = ${bookId} AND "table_name" = ${table} AND "op" = 'delete' GROUP BY "row_id") e
              ON e."row_id" = r."id"
            LEFT JOIN "field_clock" c ON c."table_name" = ${table} AND c."row_id" = r."id" AND c."field_name" = ${TOMBSTONE_FIELD}
            WHERE r."id" IN (${list(slice)}) AND r."deleted_at" IS NOT NULL`,
        ['id', 'hlc'],
      );
      for (const r of rows) if (r.hlc) out.push([table, String(r.id), TOMBSTONE_FIELD, String(r.hlc)]);
    }
  }
  return out;
}

function clockStatements(clocks: readonly ClockRow[], deviceId: string) {
  const out: { sql: string; params: unknown[] }[] = [];
  for (let i = 0; i < clocks.length; i += 200) {
    const slice = clocks.slice(i, i + 200);
    out.push({
      sql: `INSERT INTO "field_clock" ("table_name", "row_id", "field_name", "hlc", "device_id") VALUES ${slice
        .map(() => '(?, ?, ?, ?, ?)')
        .join(
          ', ',
        )} ON CONFLICT ("table_name", "row_id", "field_name") DO UPDATE SET "hlc" = excluded."hlc", "device_id" = excluded."device_id"`,
      params: slice.flatMap((c) => [...c, deviceId]),
    });
  }
  return out;
}

function clearStatements(ids: Map<string, string[]>) {
  const out: { sql: string; params: unknown[] }[] = [];
  for (const [table, all] of ids) {
    for (let i = 0; i < all.length; i += SLICE) {
      const slice = all.slice(i, i + SLICE);
      out.push({
        sql: `DELETE FROM "field_clock" WHERE "table_name" = ? AND "row_id" IN (${slice.map(() => '?').join(', ')})`,
        params: [table, ...slice],
      });
    }
  }
  return out;
}

const isClockRow = (v: unknown): v is ClockRow =>
  Array.isArray(v) &&
  v.length === 4 &&
  v.every((x) => typeof x === 'string') &&
  isSyncedTable(v[0] as string) &&
  /^[a-z_][a-z0-9_]*$/.test(v[2] as string);

export const dataFormatSnapshotCodec: SnapshotCodec = {
  async serialize(db, bookId, meta) {
    const created = await createBookSnapshot(db, {
      bookId,
      meta: {
        deviceId: meta.deviceId,
        appName: meta.applicationName || DESKTOP_APP_NAME,
        appVersion: meta.applicationVersion,
        includeAttachments: false,
      },
    });
    const ids = await bookRowIds(db, bookId);
    const clocks = [...(await clocksOf(db, ids)), ...(await tombstonesOf(db, bookId, ids))];
    const doc = { ...created.snapshot, [SYNC_CLOCKS_KEY]: clocks };
    return packSnapshotContainer(JSON.stringify(doc), []).blob;
  },

  async restore(db, bookId, bytes, ctx) {
    const { doc } = readSnapshotDocument(bytes);
    const before = await bookRowIds(db, bookId);
    await restoreBookFromDocument(db, doc, { bookId, ctx });
    const raw = (doc as unknown as Record<string, unknown>)[SYNC_CLOCKS_KEY];
    const carried = Array.isArray(raw) ? raw.filter(isClockRow) : [];
    // Rows the snapshot brought without clocks lose to any later write, as if written long ago.
    const withClock = new Set(carried.map(([t, r]) => `${t}:${r}`));
    const bare: ClockRow[] = [];
    const record = doc as unknown as Record<string, unknown>;
    for (const name of DOCUMENT_ARRAYS) {
      const table = TABLE_OF[name];
      if (!isSyncedTable(table)) continue;
      const rows = record[name];
      if (!Array.isArray(rows)) continue;
      for (const row of rows as Record<string, unknown>[]) {
        if (typeof row.id !== 'string' || withClock.has(`${table}:${row.id}`)) continue;
        for (const field of Object.keys(row))
          if (field !== 'id') bare.push([table, row.id, field, RESTORED_WITHOUT_CLOCK]);
      }
    }
    const executor = getBatchExecutor(db);
    if (!executor) throw new Error('sync snapshot restore needs the store batch executor');
    await executor([...clearStatements(before), ...clockStatements([...carried, ...bare], ctx.deviceId)]);
  },
};
