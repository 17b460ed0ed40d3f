import type { ApplyContext, ApplyInsert, ApplyPlan } from '@data/apply-plan';
import { newId } from '@data/ids';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { attachBatchExecutor, getBatchExecutor } from './change-journal';
import { getCounterparty } from './counterparties';
import {
  applyPlans,
  applyResolvedPlan,
  clearDeadLetters,
  countDeadLetters,
  recordDeadLetters,
} from './remote-apply';
import type { Db } from './statements';
import { bookWithAccounts, contexts, counting, countRows, freshDb, rows, sql } from './testing';

const REMOTE = '0190a000-0000-7000-8000-0000000000ee';
const H = (n: number) => `00000000000${String(n).padStart(2, '0')}-0001-remote`;

describe('remote apply', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  let actx: ApplyContext;

  const plan = (p: Partial<ApplyPlan>): ApplyPlan => ({ inserts: [], fieldUpdates: [], deletes: [], ...p });
  const stamps = (n: number) => ({ created_at: n, updated_at: n, hlc: H(n), device_id: REMOTE });
  const txInsert = (id: string, accountId: string, amount = -100, extra = {}): ApplyInsert => ({
    table: 'transaction',
    row_id: id,
    fields: {
      account_id: accountId,
      kind: 'expense',
      amount_minor: amount,
      currency: 'RUB',
      occurred_at: 5,
      ...stamps(1),
      ...extra,
    },
    field_clocks: { amount_minor: H(1), kind: H(1) },
    hlc: H(1),
  });
  const accountInsert = (id: string, extra = {}): ApplyInsert => ({
    table: 'account',
    row_id: id,
    fields: { name: 'Remote', kind: 'cash', currency: 'RUB', ...stamps(1), ...extra },
    field_clocks: { name: H(1) },
    hlc: H(1),
  });
  const txRow = (id: string) =>
    rows<{ amount_minor: number; hlc: string; deleted_at: number | null; book_id: string }>(
      db,
      sql`SELECT "amount_minor", "hlc", "deleted_at", "book_id" FROM "transaction" WHERE "id" = ${id}`,
      ['amount_minor', 'hlc', 'deleted_at', 'book_id'],
    );
  const clock = async (table: string, id: string, field: string) =>
    (
      await rows<{ hlc: string }>(
        db,
        sql`SELECT "hlc" FROM "field_clock" WHERE "table_name" = ${table} AND "row_id" = ${id} AND "field_name" = ${field}`,
        ['hlc'],
      )
    )[0]?.hlc ?? null;

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
    actx = { remoteDeviceId: REMOTE, now: 777, bookId: fx.book.id };
  });

  it.each([
    ['batch', true],
    ['per row', false],
  ])('orders parents first, fills the book, keeps existing rows (%s)', async (_name, batch) => {
    if (!batch) attachBatchExecutor(db, undefined as never);
    const acc = newId();
    const tx = newId();
    const result = await applyResolvedPlan(
      db,
      plan({
        inserts: [
          txInsert(tx, acc),
          accountInsert(acc),
          accountInsert(fx.card.id, { name: 'overwritten?' }),
          {
            table: 'book',
            row_id: fx.book.id,
            fields: { name: 'x', kind: 'family', default_currency: 'RUB', ...stamps(1) },
            field_clocks: {},
            hlc: H(1),
          },
        ],
      }),
      actx,
    );
    expect(result.failedRows).toEqual([]);
    expect((await txRow(tx))[0]).toMatchObject({ amount_minor: -100, book_id: fx.book.id });
    const names = await rows<{ name: string; book_id: string }>(
      db,
      sql`SELECT "name", "book_id" FROM "account" WHERE "id" IN (${acc}, ${fx.card.id}) ORDER BY "name"`,
      ['name', 'book_id'],
    );
    expect(names).toEqual([
      { name: 'Remote', book_id: fx.book.id },
      { name: 'Карта', book_id: fx.book.id },
    ]);
    // The existing account stays as it was, and so does its newer local clock: a replayed
    // insert never lowers it, or an older remote edit would win next.
    expect(await clock('account', fx.card.id, 'name')).toBe(fx.card.hlc);
    expect(await clock('account', acc, 'name')).toBe(H(1));
    expect(await countRows(db, 'sync_event', sql`"device_id" = ${REMOTE}`)).toBe(0);
  });

  it('stores family as personal, takes the later of two updates, soft-deletes without clocks', async () => {
    const tx = newId();
    await applyResolvedPlan(db, plan({ inserts: [txInsert(tx, fx.card.id)] }), actx);
    await applyResolvedPlan(
      db,
      plan({
        fieldUpdates: [
          { table: 'transaction', row_id: tx, field: 'amount_minor', value: -200, hlc: H(2) },
          { table: 'transaction', row_id: tx, field: 'amount_minor', value: -300, hlc: H(3) },
          { table: 'book', row_id: fx.book.id, field: 'kind', value: 'family', hlc: H(3) },
        ],
      }),
      actx,
    );
    expect((await txRow(tx))[0]).toMatchObject({ amount_minor: -300, hlc: H(3) });
    expect(await clock('transaction', tx, 'amount_minor')).toBe(H(3));
    const kind = await rows(db, sql`SELECT "kind" FROM "book" WHERE "id" = ${fx.book.id}`, ['kind']);
    expect(kind).toEqual([{ kind: 'personal' }]);

    const clocksBefore = await countRows(db, 'field_clock');
    await applyResolvedPlan(db, plan({ deletes: [{ table: 'transaction', row_id: tx, hlc: H(4) }] }), actx);
    expect((await txRow(tx))[0]).toMatchObject({ deleted_at: 777, hlc: H(4) });
    expect(await countRows(db, 'field_clock')).toBe(clocksBefore);
  });

  it('falls back per row when the batch fails and returns exactly the bad row', async () => {
    const good = newId();
    const bad = newId();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const progress: unknown[] = [];
    const result = await applyResolvedPlan(
      db,
      plan({ inserts: [txInsert(good, fx.card.id), txInsert(bad, fx.card.id, -100, { currency: 'ZZZ' })] }),
      actx,
      { onProgress: (p) => progress.push(p) },
    );
    expect(result.failedRows).toEqual([
      { table: 'transaction', row_id: bad, op: 'insert', error: expect.stringContaining('FOREIGN KEY') },
    ]);
    expect(await txRow(good)).toHaveLength(1);
    expect(await clock('transaction', good, 'kind')).toBe(H(1));
    expect(await clock('transaction', bad, 'kind')).toBeNull();
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[quorva-sync] batch apply failed, falling back to per-row:',
      `[quorva-sync] skip insert transaction/${bad}:`,
    ]);
    expect(progress.at(-1)).toEqual({ phase: 'insert', current: 2, total: 2 });
    warn.mockRestore();
  });

  it('refuses unknown names and rows of other books, applies the rest, and groups answer null', async () => {
    const other = await bookWithAccounts(db, ctx, 'Другая');
    const good = newId();
    const p = plan({
      inserts: [
        txInsert(good, fx.card.id),
        txInsert(newId(), other.card.id, -1, { book_id: other.book.id }),
        { ...accountInsert(newId()), table: 'sqlite_master' },
        accountInsert(newId(), { 'name" = 1; --': 'x' }),
        accountInsert(newId(), { id: fx.cash.id }),
        {
          table: 'attachment',
          row_id: newId(),
          fields: {
            transaction_id: other.card.id,
            kind: 'pdf',
            mime_type: 'application/pdf',
            byte_size: 1,
            sha256: 'a',
            storage_uri: 'local:a',
            ...stamps(1),
          },
          field_clocks: {},
          hlc: H(1),
        },
      ],
      fieldUpdates: [
        { table: 'account', row_id: other.card.id, field: 'name', value: 'hijacked', hlc: H(9) },
        { table: 'account', row_id: fx.cash.id, field: 'book_id', value: other.book.id, hlc: H(9) },
        { table: 'book', row_id: other.book.id, field: 'name', value: 'hijacked', hlc: H(9) },
      ],
      deletes: [
        { table: 'account', row_id: other.usd.id, hlc: H(9) },
        { table: 'member', row_id: 'x', hlc: H(9) },
      ],
    });
    expect(await applyPlans(db, [{ plan: p, ctx: actx }])).toBeNull();
    const result = await applyResolvedPlan(db, p, actx);
    expect(result.failedRows.map((r) => [r.table, r.op])).toEqual([
      ['account', 'insert'],
      ['account', 'insert'],
      ['transaction', 'insert'],
      ['attachment', 'insert'],
      ['sqlite_master', 'insert'],
      ['account', 'update'],
      ['account', 'update'],
      ['book', 'update'],
      ['account', 'delete'],
      ['member', 'delete'],
    ]);
    expect(result.failedRows[0]?.error).toContain('has no column');
    expect(await txRow(good)).toHaveLength(1);
    const otherAccounts = await rows(
      db,
      sql`SELECT "name", "deleted_at" FROM "account" WHERE "book_id" = ${other.book.id} ORDER BY "name"`,
      ['name', 'deleted_at'],
    );
    expect(otherAccounts).toEqual([
      { name: 'USD', deleted_at: null },
      { name: 'Карта', deleted_at: null },
      { name: 'Нал', deleted_at: null },
    ]);
  });

  it('refuses link columns that name rows of another book, and applies the rest of the plan', async () => {
    const other = await bookWithAccounts(db, ctx, 'Другая');
    const { createCounterparty } = await import('./counterparties');
    const { createCategory } = await import('./categories');
    const foreignCp = await createCounterparty(db, { bookId: other.book.id, name: 'Чужой' }, ctx());
    const foreignCat = await createCategory(
      db,
      { bookId: other.book.id, name: 'Чужая', kind: 'expense' },
      ctx(),
    );
    const good = newId();
    const mine = newId();
    const cases: [string, ApplyInsert][] = [
      ['account of another book', txInsert(newId(), other.card.id, -50_000_000)],
      ['category of another book', txInsert(newId(), fx.card.id, -1, { category_id: foreignCat.id })],
      ['counterparty of another book', txInsert(newId(), fx.card.id, -1, { counterparty_id: foreignCp.id })],
      [
        'cashback rule on an account of another book',
        {
          table: 'cashback_rule',
          row_id: newId(),
          fields: {
            account_id: other.card.id,
            category: 'Кафе',
            pct: 5,
            period_kind: 'permanent',
            ...stamps(1),
          },
          field_clocks: {},
          hlc: H(1),
        },
      ],
    ];
    const result = await applyResolvedPlan(
      db,
      plan({
        inserts: [accountInsert(mine), txInsert(good, mine, -7), ...cases.map(([, i]) => i)],
        fieldUpdates: [
          { table: 'transaction', row_id: good, field: 'account_id', value: other.cash.id, hlc: H(5) },
        ],
      }),
      actx,
    );
    expect(result.failedRows.map((r) => [r.table, r.op, r.error])).toEqual([
      ['transaction', 'insert', 'remote apply: row is outside the book of this apply'],
      ['transaction', 'insert', 'remote apply: row is outside the book of this apply'],
      ['transaction', 'insert', 'remote apply: row is outside the book of this apply'],
      ['cashback_rule', 'insert', 'remote apply: row is outside the book of this apply'],
      ['transaction', 'update', 'remote apply: row is outside the book of this apply'],
    ]);
    // The rest applied, linked to an account of this book that came in the same plan.
    expect(await txRow(good)).toMatchObject([{ amount_minor: -7, book_id: fx.book.id }]);
    const { sumBalancesByAccount } = await import('./transactions');
    expect([...(await sumBalancesByAccount(db, other.book.id)).values()]).toEqual([]);
  });

  it.each([
    ['a fraction', -1.5],
    ['a fractional text', '-1.5'],
    ['an unsafe integer', 2 ** 60],
    ['text', 'много'],
  ])('refuses %s in an integer column, and takes a real column as it is', async (_name, value) => {
    const bad = newId();
    const result = await applyResolvedPlan(
      db,
      plan({
        inserts: [txInsert(bad, fx.card.id, value as number)],
        fieldUpdates: [
          { table: 'account', row_id: fx.card.id, field: 'initial_balance_minor', value, hlc: H(5) },
        ],
      }),
      actx,
    );
    expect(result.failedRows.map((r) => r.error)).toEqual([
      `remote apply: value of transaction.amount_minor is not an integer: ${String(value)}`,
      `remote apply: value of account.initial_balance_minor is not an integer: ${String(value)}`,
    ]);
    expect(await txRow(bad)).toEqual([]);
  });

  it('stores a favourite counterparty arriving as a JSON boolean as a favourite', async () => {
    const id = newId();
    await applyResolvedPlan(
      db,
      plan({
        inserts: [
          {
            table: 'counterparty',
            row_id: id,
            fields: { name: 'ООО Ромашка', kind: 'client', is_favorite: true, ...stamps(1) },
            field_clocks: { is_favorite: H(1) },
            hlc: H(1),
          },
        ],
      }),
      actx,
    );
    expect((await getCounterparty(db, id))?.is_favorite).toBe(true);
    await applyResolvedPlan(
      db,
      plan({
        fieldUpdates: [{ table: 'counterparty', row_id: id, field: 'is_favorite', value: false, hlc: H(2) }],
      }),
      actx,
    );
    expect((await getCounterparty(db, id))?.is_favorite).toBe(false);
  });

  it('groups plans into one batch; an empty plan sends nothing; rows go 200 a statement, clocks one a table', async () => {
    const { db: spy, texts } = counting(db);
    attachBatchExecutor(spy, getBatchExecutor(db) as never);
    expect(await applyResolvedPlan(spy, plan({}), actx)).toEqual({ failedRows: [] });
    expect(texts).toEqual([]);

    const seen: string[][] = [];
    const exec = getBatchExecutor(db);
    attachBatchExecutor(spy, async (statements) => {
      seen.push(statements.map((s) => s.sql));
      await exec?.(statements);
    });
    const ins = { ...txInsert(newId(), fx.card.id), field_clocks: {} };
    const p1 = plan({ inserts: [ins] });
    const p2 = plan({ inserts: [{ ...accountInsert(newId()) }] });
    expect(
      await applyPlans(spy, [
        { plan: p1, ctx: actx },
        { plan: p2, ctx: actx },
      ]),
    ).toEqual({ failedRows: [] });
    expect(seen).toHaveLength(1);
    const many = Array.from({ length: 450 }, () => newId());
    await applyResolvedPlan(
      spy,
      plan({
        inserts: many.map((id, i) => ({
          ...accountInsert(id),
          field_clocks: i === 7 ? { name: H(2), kind: H(3) } : { name: H(1), kind: H(1) },
        })),
      }),
      actx,
    );
    const last = seen.at(-1) ?? [];
    expect(last.filter((s) => s.startsWith('INSERT INTO "account"'))).toHaveLength(3);
    expect(last.filter((s) => s.startsWith('INSERT INTO "row_base_clock"'))).toHaveLength(1);
    expect(last.filter((s) => s.startsWith('INSERT INTO "field_clock_stored"'))).toHaveLength(1);
    expect(
      await countRows(
        db,
        'field_clock',
        sql`"table_name" = 'account' AND "row_id" IN (${sql.join(
          many.map((id) => sql`${id}`),
          sql`, `,
        )})`,
      ),
    ).toBe(900);
    expect(await clock('account', many[7] as string, 'kind')).toBe(H(3));
    expect(await clock('account', many[8] as string, 'kind')).toBe(H(1));
  });

  it.each([
    ['batch', true],
    ['per row', false],
  ])('fills the search column of many inserted operations and keeps its trigger (%s)', async (_n, batch) => {
    if (!batch) attachBatchExecutor(db, undefined as never);
    const ids = Array.from({ length: 60 }, () => newId());
    const cat = newId();
    const result = await applyResolvedPlan(
      db,
      plan({
        inserts: [
          ...ids.map((id, i) =>
            txInsert(
              id,
              fx.card.id,
              -100 - i,
              i === 3 ? { description: 'Ёлка МАРКЕТ' } : { description: `Кафе ${i}` },
            ),
          ),
          // Columns that change midway keep the plan's order: the child after its parent.
          {
            table: 'category',
            row_id: cat,
            fields: { name: 'Родитель', kind: 'expense', ...stamps(1) },
            field_clocks: {},
            hlc: H(1),
          },
          {
            table: 'category',
            row_id: newId(),
            fields: { name: 'Дочь', kind: 'expense', parent_id: cat, sort_order: 2, ...stamps(1) },
            field_clocks: {},
            hlc: H(1),
          },
        ],
      }),
      actx,
    );
    expect(result.failedRows).toEqual([]);
    const norms = await rows<{ id: string; n: string }>(
      db,
      sql`SELECT "id", "description_norm" FROM "transaction" WHERE "id" IN (${ids[3]}, ${ids[59]}) ORDER BY "amount_minor" DESC`,
      ['id', 'n'],
    );
    expect(norms.map((r) => r.n)).toEqual(['ёлка маркет', 'кафе 59']);
    expect(
      await countRows(
        db,
        'sqlite_master',
        sql`"type" = 'trigger' AND "name" = 'trg_transaction_description_norm_ins'`,
      ),
    ).toBe(1);
    const child = await rows<{ parent_id: string }>(
      db,
      sql`SELECT "parent_id" FROM "category" WHERE "name" = 'Дочь'`,
      ['parent_id'],
    );
    expect(child).toEqual([{ parent_id: cat }]);
  });

  describe('one live row per key', () => {
    type Kind = 'transaction_tag' | 'tag' | 'counterparty' | 'book_membership';
    /** Two rows of one key: `low` has the smaller id. */
    let pairs = 0;
    async function pairOf(kind: Kind) {
      const tx = newId();
      const tag = newId();
      const n = ++pairs;
      await applyResolvedPlan(
        db,
        plan({
          inserts: [
            txInsert(tx, fx.card.id),
            {
              table: 'tag',
              row_id: tag,
              fields: { book_id: fx.book.id, name: `Base ${n}`, ...stamps(1) },
              field_clocks: {},
              hlc: H(1),
            },
          ],
        }),
        actx,
      );
      const fieldsOf = (i: number): Record<string, unknown> =>
        kind === 'transaction_tag'
          ? { transaction_id: tx, tag_id: tag }
          : kind === 'book_membership'
            ? {
                book_id: fx.book.id,
                member_id: `member-${n}`,
                role: i === 0 ? 'editor' : 'viewer',
                joined_at: 1,
              }
            : kind === 'tag'
              ? { book_id: fx.book.id, name: i === 0 ? `Trip ${n}` : `trip ${n}` }
              : {
                  book_id: fx.book.id,
                  name: i === 0 ? `Shop ${n}` : `SHOP ${n}`,
                  kind: 'other',
                  is_favorite: 0,
                };
      const insert = (id: string, i: number): ApplyInsert => ({
        table: kind,
        row_id: id,
        fields: { ...fieldsOf(i), ...stamps(2) },
        field_clocks: { id: H(2) },
        hlc: H(2),
      });
      const low = `0${newId().slice(1)}`;
      const high = `f${newId().slice(1)}`;
      const liveOf = async () => {
        const got = await rows<{ id: string }>(
          db,
          sql`SELECT "id" FROM ${sql.identifier(kind)} WHERE "id" IN (${low}, ${high}) AND "deleted_at" IS NULL`,
          ['id'],
        );
        return got.map((r) => (r.id === low ? 'low' : 'high'));
      };
      const del = (id: string, n: number) =>
        applyResolvedPlan(db, plan({ deletes: [{ table: kind, row_id: id, hlc: H(n) }] }), actx);
      return { low, high, insert, liveOf, del };
    }

    const KINDS: Kind[] = ['transaction_tag', 'tag', 'counterparty', 'book_membership'];
    it.each(KINDS)(
      '%s: the smaller id is live whichever arrives first, the other is kept set aside',
      async (kind) => {
        for (const order of [
          ['low', 'high'],
          ['high', 'low'],
        ] as const) {
          const p = await pairOf(kind);
          for (const which of order) {
            const r = await applyResolvedPlan(
              db,
              plan({ inserts: [p.insert(which === 'low' ? p.low : p.high, which === 'low' ? 0 : 1)] }),
              actx,
            );
            expect(r.failedRows).toEqual([]);
          }
          expect(await p.liveOf()).toEqual(['low']);
          const kept = await rows<{ n: number }>(
            db,
            sql`SELECT count(*) FROM ${sql.identifier(kind)} WHERE "id" = ${p.high}`,
            ['n'],
          );
          expect(kept).toEqual([{ n: 1 }]);
        }
      },
    );

    it.each(KINDS)('%s: deleting the kept row brings the other back, remotely and locally', async (kind) => {
      const p = await pairOf(kind);
      await applyResolvedPlan(db, plan({ inserts: [p.insert(p.high, 1), p.insert(p.low, 0)] }), actx);
      await p.del(p.low, 3);
      expect(await p.liveOf()).toEqual(['high']);
      // A delete that came before the second row: the same end.
      const q = await pairOf(kind);
      await applyResolvedPlan(db, plan({ inserts: [q.insert(q.low, 0)] }), actx);
      await q.del(q.low, 3);
      await applyResolvedPlan(db, plan({ inserts: [q.insert(q.high, 1)] }), actx);
      expect(await q.liveOf()).toEqual(['high']);
      // Deleted here by hand.
      const l = await pairOf(kind);
      await applyResolvedPlan(db, plan({ inserts: [l.insert(l.high, 1), l.insert(l.low, 0)] }), actx);
      const { deleteJournaled } = await import('./journal');
      await deleteJournaled(db, kind, l.low, fx.book.id, ctx());
      expect(await l.liveOf()).toEqual(['high']);
    });

    it('a set-aside tag comes back when the kept one is renamed, and a write brings no duplicate back', async () => {
      const p = await pairOf('tag');
      await applyResolvedPlan(db, plan({ inserts: [p.insert(p.low, 0), p.insert(p.high, 1)] }), actx);
      const rename = (id: string, name: string, n: number) =>
        applyResolvedPlan(
          db,
          plan({ fieldUpdates: [{ table: 'tag', row_id: id, field: 'name', value: name, hlc: H(n) }] }),
          actx,
        );
      await rename(p.low, 'Elsewhere', 4);
      expect((await p.liveOf()).sort()).toEqual(['high', 'low']);
      await rename(p.low, `TRIP ${pairs}`, 5);
      expect(await p.liveOf()).toEqual(['low']);
      // The set-aside one revived by a newer write of its own waits behind the kept one again.
      const r = await applyResolvedPlan(
        db,
        plan({
          fieldUpdates: [{ table: 'tag', row_id: p.high, field: 'deleted_at', value: null, hlc: H(6) }],
        }),
        actx,
      );
      expect(r.failedRows).toEqual([]);
      expect(await p.liveOf()).toEqual(['low']);
    });
  });

  it('records, counts and clears dead letters', async () => {
    await recordDeadLetters(db, fx.book.id, 4, [], 1);
    expect(await countDeadLetters(db, fx.book.id)).toBe(0);
    await recordDeadLetters(
      db,
      fx.book.id,
      4,
      [
        { table: 'transaction', row_id: 'a', op: 'insert', error: 'x' },
        { table: 'account', row_id: 'b', op: 'update', error: 'y' },
      ],
      1,
    );
    expect(await countDeadLetters(db, fx.book.id)).toBe(2);
    await clearDeadLetters(db, fx.book.id);
    expect(await countDeadLetters(db, fx.book.id)).toBe(0);
  });
});
