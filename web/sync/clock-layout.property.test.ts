// The same envelopes and local writes, applied to a book whose clocks are all stored one a field
// (the layout before base clocks) and to one that keeps base clocks (folded as a migrated book
// is, now and then), leave the same rows and the same clocks as read.
import type { ApplyContext } from '@data/apply-plan';
import { createBook } from '@repositories/books';
import { insertJournaled, updateJournaled } from '@repositories/journal';
import { applyResolvedPlan } from '@repositories/remote-apply';
import { type Db, selectRows } from '@repositories/statements';
import { getKnownRowIds } from '@repositories/sync-events';
import { freshDb, seedTestCurrencies, sql } from '@repositories/testing';
import fc from 'fast-check';
import { beforeAll, expect, test, vi } from 'vitest';
import { getClocksWithTombstones, withTombstoneClocks } from './create-engine';
import { resolveEvents } from './merge';
import type { EnvelopeEvent } from './protocol';

const DEVICES = ['remote01', 'remote02', 'local001'] as const;
// The counter tells apart writes of one device at one time, as a device's clock does.
const hlc = (n: number, device: number, counter = 0) =>
  `${n.toString(16).padStart(16, '0')}:${counter.toString(16).padStart(4, '0')}:${DEVICES[device] ?? 'remote01'}`;
const EDITABLE = ['name', 'icon', 'color', 'sort_order'] as const;

type Step =
  | { kind: 'insert'; row: number; at: number; device: number; odd: number | null }
  | { kind: 'update'; row: number; at: number; device: number; fields: number[]; seed: number }
  | { kind: 'delete'; row: number; at: number; device: number }
  | { kind: 'local-insert'; row: number; at: number }
  | { kind: 'local-update'; row: number; at: number; fields: number[]; seed: number }
  | { kind: 'fold' };

const at = fc.integer({ min: 1, max: 12 });
const row = fc.nat(3);
const device = fc.nat(1);
const fields = fc.uniqueArray(fc.nat(EDITABLE.length - 1), { minLength: 1, maxLength: 3 });
const stepArb: fc.Arbitrary<Step> = fc.oneof(
  fc.record({
    kind: fc.constant('insert' as const),
    row,
    at,
    device,
    odd: fc.option(fc.integer({ min: 1, max: 12 })),
  }),
  fc.record({ kind: fc.constant('update' as const), row, at, device, fields, seed: fc.nat(99) }),
  fc.record({ kind: fc.constant('delete' as const), row, at, device }),
  fc.record({ kind: fc.constant('local-insert' as const), row, at }),
  fc.record({ kind: fc.constant('local-update' as const), row, at, fields, seed: fc.nat(99) }),
  fc.constant({ kind: 'fold' as const }),
);

const edited = (field: string, seed: number) =>
  field === 'sort_order' ? seed : field === 'name' ? `Счёт ${seed}` : `v${seed}`;

/** Every clock of the rows under `prefix` written out one a field, as the old layout held them. */
async function storeEveryClock(db: Db, prefix: string): Promise<void> {
  await db.run(
    sql`INSERT INTO "field_clock_stored" ("table_name", "row_id", "field_name", "hlc", "device_id")
        SELECT "table_name", "row_id", "field_name", "hlc", "device_id" FROM "field_clock"
        WHERE "table_name" = 'account' AND "row_id" LIKE ${`${prefix}%`} ON CONFLICT DO NOTHING`,
  );
  await db.run(
    sql`DELETE FROM "row_base_clock" WHERE "table_name" = 'account' AND "row_id" LIKE ${`${prefix}%`}`,
  );
}

/** The rows under `prefix` folded as the migration folds a book: each row's commonest clock its base. */
async function fold(db: Db, prefix: string): Promise<void> {
  await storeEveryClock(db, prefix);
  const like = `${prefix}%`;
  await db.run(
    sql`INSERT INTO "row_base_clock" ("table_name", "row_id", "hlc", "device_id", "columns_mask")
        SELECT "table_name", "row_id", "hlc", "device_id", "mask" FROM (
          SELECT s."table_name", s."row_id", s."hlc", s."device_id", sum(1 << c."bit") AS "mask",
                 row_number() OVER (PARTITION BY s."table_name", s."row_id" ORDER BY count(*) DESC, s."hlc", s."device_id") AS "n",
                 count(*) AS "fields"
          FROM "field_clock_stored" s JOIN "clock_column" c ON c."table_name" = s."table_name" AND c."field_name" = s."field_name"
          WHERE s."table_name" = 'account' AND s."row_id" LIKE ${like}
          GROUP BY s."table_name", s."row_id", s."hlc", s."device_id")
        WHERE "n" = 1 AND "fields" > 1`,
  );
  await db.run(
    sql`DELETE FROM "field_clock_stored" WHERE "table_name" = 'account' AND "row_id" LIKE ${like} AND EXISTS (
          SELECT 1 FROM "row_base_clock" b JOIN "clock_column" c ON c."table_name" = b."table_name" AND c."field_name" = "field_clock_stored"."field_name"
          WHERE b."table_name" = "field_clock_stored"."table_name" AND b."row_id" = "field_clock_stored"."row_id"
            AND b."hlc" = "field_clock_stored"."hlc" AND b."device_id" = "field_clock_stored"."device_id"
            AND (b."columns_mask" >> c."bit") & 1)`,
  );
}

interface Book {
  id: string;
  prefix: string;
  /** Stores every clock after each step: the old layout. */
  old: boolean;
}

/** A field stamped by a write that reached the row: [row, field, clock, device]. */
type Stamp = [string, string, string, string];

/** Applies the step to the book; answers the fields it stamped. */
async function applyStep(db: Db, book: Book, step: Step, index: number): Promise<Stamp[]> {
  const id = (n: number) => `${book.prefix}${n}`;
  const stamps: Stamp[] = [];
  const stamp = (fields: Record<string, unknown>, clockOf: (f: string) => string, device: string) => {
    for (const f of Object.keys(fields))
      stamps.push([String(step.kind === 'fold' ? '' : step.row), f, clockOf(f), device]);
  };
  if (step.kind === 'fold') {
    if (!book.old) await fold(db, book.prefix);
    return stamps;
  }
  if (step.kind === 'local-insert' || step.kind === 'local-update') {
    const ctx = { deviceId: DEVICES[2], actorMemberId: null, now: step.at, hlc: hlc(step.at, 2, index) };
    const exists = (await getKnownRowIds(db, ['account'])).get('account')?.has(id(step.row)) ?? false;
    if (step.kind === 'local-insert') {
      if (exists) return stamps;
      const own = { created_at: step.at, updated_at: step.at, hlc: ctx.hlc, device_id: ctx.deviceId };
      const fields = { book_id: book.id, name: `Нал ${step.row}`, kind: 'cash', currency: 'RUB', ...own };
      await insertJournaled(db, 'account', { id: id(step.row), ...fields }, book.id, ctx);
      stamp(fields, () => ctx.hlc, ctx.deviceId);
    } else if (exists) {
      const set = Object.fromEntries(
        step.fields.map((f, i) => [EDITABLE[f] as string, edited(EDITABLE[f] as string, step.seed + i)]),
      );
      await updateJournaled(db, 'account', id(step.row), set, book.id, ctx);
      stamp(set, () => ctx.hlc, ctx.deviceId);
    }
  } else {
    const h = hlc(step.at, step.device, index);
    const base = { id: `e-${step.at}`, hlc: h, table: 'account', row_id: id(step.row) };
    let event: EnvelopeEvent;
    if (step.kind === 'delete') event = { ...base, kind: 'delete' };
    else if (step.kind === 'insert') {
      const fields: Record<string, unknown> = {
        book_id: book.id,
        name: `Карта ${step.row}`,
        kind: 'card',
        currency: 'RUB',
        icon: 'card',
        created_at: step.at,
        updated_at: step.at,
        hlc: h,
        device_id: DEVICES[step.device],
      };
      const field_clocks = Object.fromEntries(Object.keys(fields).map((f) => [f, h]));
      // A merged insert: one field's clock from a later write.
      if (step.odd !== null) field_clocks.icon = hlc(step.odd, step.device, index);
      event = { ...base, kind: 'upsert', fields, field_clocks };
    } else {
      const fields = Object.fromEntries(
        step.fields.map((f, i) => [EDITABLE[f] as string, edited(EDITABLE[f] as string, step.seed + i)]),
      );
      event = {
        ...base,
        kind: 'upsert',
        fields,
        field_clocks: Object.fromEntries(Object.keys(fields).map((f) => [f, h])),
      };
    }
    const ids = new Map([['account', new Set([event.row_id])]]);
    const clocks = await getClocksWithTombstones(db, book.id, ids);
    const plan = resolveEvents([event], {
      knownRows: await getKnownRowIds(db, ['account']),
      fieldClocks: { clocks },
    });
    const ctx: ApplyContext = {
      remoteDeviceId: DEVICES[step.device] as string,
      now: step.at,
      bookId: book.id,
    };
    // An update of a row never inserted is refused alike in both.
    const { failedRows } = await applyResolvedPlan(db, withTombstoneClocks(plan, ctx), ctx);
    const reached = plan.inserts.length + plan.fieldUpdates.length > 0 && failedRows.length === 0;
    if (event.kind === 'upsert' && reached) {
      const clocksOf = event.field_clocks;
      stamp(event.fields, (f) => clocksOf[f] ?? event.hlc, ctx.remoteDeviceId);
    }
  }
  if (book.old) await storeEveryClock(db, book.prefix);
  return stamps;
}

async function stateOf(db: Db, book: Book) {
  const cut = book.prefix.length + 1;
  const rows = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT substr("id", ${cut}), "name", "kind", "icon", "color", "sort_order", "created_at", "updated_at",
               "deleted_at", "hlc", "device_id"
        FROM "account" WHERE "book_id" = ${book.id} ORDER BY 1`,
    [
      'id',
      'name',
      'kind',
      'icon',
      'color',
      'sort_order',
      'created_at',
      'updated_at',
      'deleted_at',
      'hlc',
      'device',
    ],
  );
  const clocks = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT substr("row_id", ${cut}), "field_name", "hlc", "device_id" FROM "field_clock"
        WHERE "table_name" = 'account' AND "row_id" LIKE ${`${book.prefix}%`} ORDER BY 1, 2`,
    ['row', 'field', 'hlc', 'device'],
  );
  return { rows, clocks };
}

let db: Db;
let run = 0;

beforeAll(async () => {
  db = await freshDb();
  await seedTestCurrencies(db, () => ({ deviceId: DEVICES[2], actorMemberId: null, now: 0, hlc: hlc(0, 2) }));
});

test('a book with base clocks and one with every clock stored end alike', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  await fc.assert(
    fc.asyncProperty(fc.array(stepArb, { minLength: 1, maxLength: 14 }), async (steps) => {
      run += 1;
      const ctx = { deviceId: DEVICES[2], actorMemberId: null, now: 0, hlc: hlc(0, 2) };
      const books: Book[] = [];
      for (const [prefix, old] of [
        [`n${String(run).padStart(4, '0')}-`, false],
        [`o${String(run).padStart(4, '0')}-`, true],
      ] as const) {
        const book = await createBook(db, { name: prefix, kind: 'personal', defaultCurrency: 'RUB' }, ctx);
        books.push({ id: book.id, prefix, old });
      }
      // Each field's clock as one table of clocks held it: the newest of the writes that stamped it.
      const model = new Map<string, { row: string; field: string; hlc: string; device: string }>();
      for (const [index, step] of steps.entries()) {
        const [stamped] = [
          await applyStep(db, books[0] as Book, step, index),
          await applyStep(db, books[1] as Book, step, index),
        ];
        for (const [row, field, h, device] of stamped ?? []) {
          const key = `${row}:${field}`;
          if ((model.get(key)?.hlc ?? '') < h) model.set(key, { row, field, hlc: h, device });
        }
      }
      const [fresh, old] = [await stateOf(db, books[0] as Book), await stateOf(db, books[1] as Book)];
      expect(fresh).toEqual(old);
      // A delete's clock comes of the merge, not of a write of the field.
      expect(fresh.clocks.filter((c) => c.field !== 'deleted_at')).toEqual(
        [...model.values()].sort((a, b) => (a.row + a.field < b.row + b.field ? -1 : 1)),
      );
    }),
    {
      numRuns: 40,
      seed: 66,
      // An older local edit under a newer insert; later writes over a folded row.
      examples: [
        [
          [
            { kind: 'insert', row: 0, at: 9, device: 0, odd: null },
            { kind: 'local-update', row: 0, at: 2, fields: [0], seed: 1 },
          ],
        ],
        [
          [
            { kind: 'insert', row: 1, at: 3, device: 1, odd: 5 },
            { kind: 'fold' },
            { kind: 'update', row: 1, at: 4, device: 0, fields: [0, 1], seed: 2 },
            { kind: 'local-update', row: 1, at: 2, fields: [1, 2], seed: 3 },
            { kind: 'delete', row: 1, at: 6, device: 1 },
          ],
        ],
      ],
    },
  );
});
