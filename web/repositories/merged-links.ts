// Two tags or counterparties of one name, made on devices apart, meet: the one set aside hands its
// links to the one kept, the first the log gave (unique-pairs.ts), so no operation, budget, rule or split loses its tag or
// counterparty. Each move is this device's edit of that one column, journaled with a clock just
// above the clock of the value it replaces: an edit made after that value, anywhere, still wins
// over the move (and is moved in turn when it names a set-aside row again), while devices that
// move the same link agree on its value. A set-aside row that comes back later has no links.

import { deviceShortOf, formatHlc, parseHlc } from '@data/hlc';
import { sql } from 'drizzle-orm';
import { type BulkEvent, journaled, recordBulkSyncEvents, settleUniquePairs } from './journal';
import { type Db, type Fields, ident, list, selectRows } from './statements';
import { isUniquePairTable, SET_ASIDE_AT } from './unique-pairs';

type Target = 'tag' | 'counterparty';

/** The columns that name a tag or a counterparty (the recurring template names one inside its text). */
const LINKS: Readonly<Record<Target, readonly (readonly [table: string, column: string])[]>> = {
  tag: [
    ['transaction_tag', 'tag_id'],
    ['transaction_split', 'tag_id'],
    ['budget_tag', 'tag_id'],
  ],
  counterparty: [
    ['transaction', 'counterparty_id'],
    ['cashback_rule', 'counterparty_id'],
    ['budget_counterparty', 'counterparty_id'],
    ['counterparty', 'parent_id'],
  ],
};

const TEMPLATE_KEY = 'counterpartyId';
const SLICE = 500;

export interface MoveContext {
  deviceId: string;
  actorMemberId: string | null;
  now: number;
  /** This device's clock, for a value whose own clock cannot be read. */
  nextHlc: () => string;
  /** Asked only when there is something to move: whether this device may write the book. */
  mayWrite?: () => Promise<boolean>;
}

/** The clock of a move: one step above the value's, as this device. */
export function clockAbove(hlc: string | null, ctx: MoveContext): string {
  if (hlc === null) return ctx.nextHlc();
  try {
    const p = parseHlc(hlc);
    const next = p.counter + 1 > 0xffff ? { at: p.physical + 1, n: 0 } : { at: p.physical, n: p.counter + 1 };
    return formatHlc(next.at, next.n, deviceShortOf(ctx.deviceId));
  } catch {
    return ctx.nextHlc();
  }
}

/** Each set-aside row of the book with the live row of its name. */
async function survivors(db: Db, table: Target, bookId: string): Promise<Map<string, string>> {
  const t = ident(table);
  const rows = await selectRows<{ id: string; to: string | null }>(
    db,
    sql`SELECT s."id", (SELECT min(l."id") FROM ${t} l WHERE l."book_id" = s."book_id"
          AND lower(l."name") = lower(s."name") AND l."deleted_at" IS NULL)
        FROM ${t} s WHERE s."book_id" = ${bookId} AND s."deleted_at" = ${SET_ASIDE_AT}`,
    ['id', 'to'],
  );
  return new Map(rows.filter((r) => r.to !== null).map((r) => [String(r.id), String(r.to)]));
}

interface Move {
  table: string;
  id: string;
  column: string;
  value: string | null;
  clock: string;
}

/** Rows no real delete reached whose column names one of the ids, with that column's clock. */
async function linksTo(db: Db, table: string, column: string, ids: readonly string[]) {
  const out: { id: string; to: string; clock: string | null }[] = [];
  for (let at = 0; at < ids.length; at += SLICE) {
    const rows = await selectRows<{ id: string; to: string; clock: string | null }>(
      db,
      // The clock by a subquery a row: joined, the view of the clocks would be read whole first.
      sql`SELECT x."id", x.${ident(column)}, coalesce((SELECT c."hlc" FROM "field_clock" c
            WHERE c."table_name" = ${table} AND c."row_id" = x."id" AND c."field_name" = ${column}), x."hlc")
          FROM ${ident(table)} x
          WHERE x.${ident(column)} IN (${list(ids.slice(at, at + SLICE))})
            AND (x."deleted_at" IS NULL OR x."deleted_at" = ${SET_ASIDE_AT})`,
      ['id', 'to', 'clock'],
    );
    out.push(...rows.map((r) => ({ id: String(r.id), to: String(r.to), clock: r.clock ?? null })));
  }
  return out;
}

/** The parents of the kept counterparties: a child moved under one stays inside the two levels. */
async function parentsOf(db: Db, ids: readonly string[]): Promise<Map<string, string | null>> {
  const out = new Map<string, string | null>();
  for (let at = 0; at < ids.length; at += SLICE) {
    const rows = await selectRows<{ id: string; parent: string | null }>(
      db,
      sql`SELECT "id", "parent_id" FROM "counterparty" WHERE "id" IN (${list(ids.slice(at, at + SLICE))})`,
      ['id', 'parent'],
    );
    for (const r of rows) out.set(String(r.id), r.parent === null ? null : String(r.parent));
  }
  return out;
}

async function templateMoves(
  db: Db,
  bookId: string,
  to: ReadonlyMap<string, string>,
  ctx: MoveContext,
): Promise<Move[]> {
  const ids = [...to.keys()];
  const moves: Move[] = [];
  for (let at = 0; at < ids.length; at += SLICE) {
    const rows = await selectRows<{ id: string; template: string; clock: string | null }>(
      db,
      sql`SELECT x."id", x."template", coalesce((SELECT c."hlc" FROM "field_clock" c
            WHERE c."table_name" = 'recurring_transaction' AND c."row_id" = x."id" AND c."field_name" = 'template'), x."hlc")
          FROM "recurring_transaction" x
          WHERE x."book_id" = ${bookId} AND (x."deleted_at" IS NULL OR x."deleted_at" = ${SET_ASIDE_AT})
            AND json_valid(x."template") AND json_extract(x."template", ${`$.${TEMPLATE_KEY}`}) IN (${list(ids.slice(at, at + SLICE))})`,
      ['id', 'template', 'clock'],
    );
    for (const r of rows) {
      const template = JSON.parse(String(r.template)) as Record<string, unknown>;
      const target = to.get(String(template[TEMPLATE_KEY]));
      if (target === undefined) continue;
      template[TEMPLATE_KEY] = target;
      moves.push({
        table: 'recurring_transaction',
        id: String(r.id),
        column: 'template',
        value: JSON.stringify(template),
        clock: clockAbove(r.clock ?? null, ctx),
      });
    }
  }
  return moves;
}

/**
 * Moves every link of the book's set-aside tags and counterparties to the row kept for their name,
 * journaled, in one change; a link that then duplicates another collapses into it. Answers how
 * many links moved.
 */
export async function moveLinksOfSetAsideRows(db: Db, bookId: string, ctx: MoveContext): Promise<number> {
  const moves: Move[] = [];
  for (const target of ['tag', 'counterparty'] as const) {
    const to = await survivors(db, target, bookId);
    if (to.size === 0) continue;
    const kept = target === 'counterparty' ? await parentsOf(db, [...new Set(to.values())]) : null;
    for (const [table, column] of LINKS[target]) {
      for (const link of await linksTo(db, table, column, [...to.keys()])) {
        let value: string | null = to.get(link.to) ?? null;
        // A counterparty under its own double, or under a child: it goes to the top level.
        if (kept && table === 'counterparty' && (value === link.id || (value && kept.get(value))))
          value = null;
        moves.push({ table, id: link.id, column, value, clock: clockAbove(link.clock, ctx) });
      }
    }
    if (target === 'counterparty') moves.push(...(await templateMoves(db, bookId, to, ctx)));
  }
  if (moves.length === 0 || (ctx.mayWrite && !(await ctx.mayWrite()))) return 0;
  const events: BulkEvent[] = moves.map((m) => ({
    tableName: m.table,
    rowId: m.id,
    op: 'update',
    fields: { [m.column]: m.value } as Fields,
    hlc: m.clock,
  }));
  await journaled(db, async (change) => {
    const write = {
      deviceId: ctx.deviceId,
      actorMemberId: ctx.actorMemberId,
      now: ctx.now,
      hlc: ctx.nextHlc(),
    };
    await recordBulkSyncEvents(change, bookId, events, write, async (rows) => {
      for (const m of moves) {
        // A link of a one-live-row key steps aside first, so it never meets its double live.
        if (isUniquePairTable(m.table) && m.table !== 'counterparty') {
          await rows.run(
            sql`UPDATE ${ident(m.table)} SET "deleted_at" = ${SET_ASIDE_AT} WHERE "id" = ${m.id} AND "deleted_at" IS NULL`,
          );
        }
        await rows.run(
          sql`UPDATE ${ident(m.table)} SET ${ident(m.column)} = ${m.value} WHERE "id" = ${m.id}`,
        );
      }
    });
    for (const table of new Set(moves.map((m) => m.table))) await settleUniquePairs(change, table, bookId);
  });
  return moves.length;
}
