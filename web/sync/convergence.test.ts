// Three devices, each with its own database, edit one book at random and sync in random order
// over the cloud stand-in while it injects faults. At the end every device must hold the same
// rows and field clocks, and every field must carry the value of its newest edit, wherever made.
import { HybridLogicalClock } from '@data/hlc';
import { newId } from '@data/ids';
import { getSetting, SETTING_CURRENT_MEMBER_ID } from '@data/settings';
import { bytesToBase64 } from '@host/bytes';
import { setSecret } from '@host/secret';
import { readSetting, upsertSetting } from '@repositories/app-settings';
import { purgeBookData } from '@repositories/book-shells';
import { pendingLeaveKey } from '@repositories/book-sync-state';
import {
  getBookSyncState,
  setBookLeft,
  setBookRestoredAt,
  setBookSyncEnabled,
  setBookSyncState,
} from '@repositories/books';
import {
  type CloudConnection,
  getCloudAccountEmail,
  setCloudLastEmail,
  setCloudSession,
} from '@repositories/change-journal';
import { fromText } from '@repositories/journal';
import { resolveBookMember } from '@repositories/membership-reads';
import { type Db, ident, list, selectRows } from '@repositories/statements';
import { unplaceStatement } from '@repositories/unique-pairs';
import { sql } from 'drizzle-orm';
import fc from 'fast-check';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type CloudStandin, type FaultRule, startCloudStandin } from '../../tools/cloud-standin/server';
import { AuthClient } from './cloud/auth-client';
import { unsentAfterLeave } from './cloud/left-book';
import { QuorvaCloudAdapter } from './cloud-adapter';
import { createSyncEngine } from './create-engine';
import { DEVICE_KEY_SECRET, forgetDeviceSignerForTests, loadDeviceSigner } from './device-key';
import { hashBytes, unpackEnvelope } from './envelope';
import { replayEnvelope, upsertEvent, writeHostile } from './hostile/testing';
import { FetchHttpClient } from './http';
import { logOrderOf } from './merge';
import type { EnvelopeEvent, EnvelopeUpsert, Manifest, ManifestEntry } from './protocol';
import { type DeviceSigner, newDeviceSecret } from './signing';
import { dataFormatSnapshotCodec } from './snapshot-codec';
import { addDevice, backupsTab, booksScreen, type Device, startDevices, stopDevices } from './testing';

const RUNS = Number(process.env.QUORVA_SYNC_RUNS ?? 100);
// Fixed, so a red run repeats; other seeds through QUORVA_SYNC_SEED.
const SEED = Number(process.env.QUORVA_SYNC_SEED ?? 2_026);
const STEPS = Number(process.env.QUORVA_SYNC_STEPS ?? 30);

function mulberry32(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

let cloud: CloudStandin;
let devices: Device[];
let token: string;
const fast = () => Promise.resolve();
const memberOf = (d: Device) => `device-member-${d.name}`;

/**
 * Every member has an account, and its memberships carry its email: the service's list of a book
 * is what a device starting from, or reset to, a snapshot checks the snapshot's memberships by.
 */
/** Members whose id is their account's user id, as memberships made now are: the name it was made for. */
const nameOfAccount = new Map<string, string>();
const emailOfMember = (member: string) => `${nameOfAccount.get(member) ?? member}@example.test`;
const accounts = new Map<string, string>();
const accountOf = (member: string) => {
  if (nameOfAccount.has(member)) return member;
  let id = accounts.get(member);
  if (id === undefined) {
    id = cloud.hooks.createUser(emailOfMember(member)).userId;
    accounts.set(member, id);
  }
  return id;
};
/** The owner's invitation, accepted: the service lists the member. */
const listOnCloud = (bookId: string, member: string, role: 'owner' | 'editor') =>
  cloud.hooks.addMember(bookId, accountOf(member), role);
/** The owner's removal, which takes the member off the service's list too. */
const unlistOnCloud = (bookId: string, member: string) => cloud.hooks.removeMember(bookId, accountOf(member));

beforeAll(async () => {
  cloud = await startCloudStandin();
  token = cloud.hooks.createUser('family@example.test').accessToken;
  devices = await startDevices(['phone', 'laptop', 'desktop']);
  for (const d of devices) {
    await d.db.run(
      sql`INSERT OR IGNORE INTO "currency" ("code", "name", "symbol", "minor_unit", "created_at", "updated_at", "hlc", "device_id")
          VALUES ('RUB', 'Рубль', '₽', 2, 0, 0, ${d.hlc.next()}, ${d.deviceId})`,
    );
    // Each device signs its envelopes as its own member of the shared book.
    await upsertSetting(d.db, SETTING_CURRENT_MEMBER_ID, memberOf(d), 0);
  }
}, 60_000);

afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});

const stamps = (d: Device) => {
  const hlc = d.hlc.next();
  return { ctx: { deviceId: d.deviceId, actorMemberId: null, now: Date.now(), hlc }, hlc };
};

async function journal(
  d: Device,
  bookId: string,
  table: string,
  rowId: string,
  op: 'insert' | 'update' | 'delete',
  fields: Record<string, string | number | null> | null,
) {
  const { recordSyncEvent } = await import('@repositories/change-journal');
  const { settleUniquePairs } = await import('@repositories/journal');
  const { ctx } = stamps(d);
  if (op === 'insert' && fields) {
    const row = {
      ...fields,
      id: rowId,
      created_at: ctx.now,
      updated_at: ctx.now,
      hlc: ctx.hlc,
      device_id: d.deviceId,
    };
    const cols = Object.keys(row);
    await d.db.run(
      sql`INSERT INTO ${ident(table)} (${sql.join(
        cols.map((c) => ident(c)),
        sql`, `,
      )}) VALUES (${list(cols.map((c) => (row as Record<string, string | number | null>)[c] ?? null))})`,
    );
    const { id: _id, ...payload } = row;
    await recordSyncEvent(d.db, { bookId, tableName: table, rowId, op, fields: payload }, ctx);
  } else if (op === 'update' && fields) {
    // As updateJournaled does, in one change: a row this device puts on another name leaves the
    // log's order until its envelope lands.
    const unplace = unplaceStatement(table, rowId, fields);
    const marked = sql`SELECT count(*) FROM "field_clock" WHERE "row_id" = ${rowId} AND "field_name" = '_log_moved'`;
    const before = unplace ? await selectRows<{ n: number }>(d.db, marked, ['n']) : [];
    if (unplace) await d.db.run(fromText(unplace));
    const all = { ...fields, updated_at: ctx.now, hlc: ctx.hlc, device_id: d.deviceId };
    try {
      await d.db.run(
        sql`UPDATE ${ident(table)} SET ${sql.join(
          Object.entries(all).map(([k, v]) => sql`${ident(k)} = ${v}`),
          sql`, `,
        )} WHERE "id" = ${rowId}`,
      );
    } catch (e) {
      if (unplace && Number(before[0]?.n) === 0)
        await d.db.run(
          sql`DELETE FROM "field_clock" WHERE "row_id" = ${rowId} AND "field_name" = '_log_moved'`,
        );
      throw e;
    }
    await recordSyncEvent(d.db, { bookId, tableName: table, rowId, op, fields }, ctx);
  } else {
    await d.db.run(
      sql`UPDATE ${ident(table)} SET "deleted_at" = ${ctx.now}, "updated_at" = ${ctx.now}, "hlc" = ${ctx.hlc} WHERE "id" = ${rowId}`,
    );
    await recordSyncEvent(d.db, { bookId, tableName: table, rowId, op: 'delete' }, ctx);
  }
  // As the repositories' writes do: a delete or rename brings a set-aside row of its key back.
  await settleUniquePairs(d.db, table, bookId);
}

type Rand = () => number;
type Fields = Record<string, string | number | null>;
const pick = <T>(r: Rand, xs: readonly T[]): T => xs[Math.floor(r() * xs.length)] as T;

interface TableSpec {
  table: string;
  scope(bookId: string): ReturnType<typeof sql>;
  /** Rows random edits may touch, when narrower than the scope. */
  editable?(bookId: string): ReturnType<typeof sql>;
  compared: string[];
  create(r: Rand, d: Device, bookId: string): Promise<Record<string, string | number | null> | null>;
  change(r: Rand): Record<string, string | number | null>;
}

const inBook = (bookId: string) => sql`"book_id" = ${bookId}`;
const ofOperations = (bookId: string) =>
  sql`"transaction_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId})`;
/** A book of someone else's that cross-book links point into. */
const OTHER_BOOK = '0190f000-0000-7000-8000-00000000b00c';
const nameOf = (r: Rand, table: string) => `${table}-${Math.floor(r() * 1e9)}`;
const pooled = (r: Rand, table: string) =>
  pick(r, [`${table}-a`, `${table.toUpperCase()}-A`, `${table}-b`, `${table}-B`, `${table}-c`]);
const named = (table: string, extra: (r: Rand) => Record<string, string | number | null> = () => ({})) => ({
  scope: inBook,
  change: (r: Rand) => (r() < 0.6 ? { name: nameOf(r, table) } : { ...extra(r), name: nameOf(r, table) }),
});

const TABLES: TableSpec[] = [
  {
    table: 'account_group',
    ...named('account_group', (r) => ({ sort_order: Math.floor(r() * 10) })),
    compared: ['id', 'name', 'sort_order'],
    create: async (r, _d, b) => ({ book_id: b, name: nameOf(r, 'account_group'), sort_order: 0 }),
  },
  {
    table: 'account',
    ...named('account', (r) => ({ initial_balance_minor: Math.floor(r() * 1e6) - 5e5 })),
    compared: ['id', 'name', 'initial_balance_minor'],
    create: async (r, _d, b) => ({
      book_id: b,
      name: nameOf(r, 'account'),
      kind: 'card',
      currency: 'RUB',
      initial_balance_minor: Math.floor(r() * 1e6),
    }),
  },
  {
    table: 'tag',
    scope: inBook,
    // Few names, in two spellings: devices offline make tags of one name.
    change: (r: Rand) => ({ name: pooled(r, 'tag') }),
    compared: ['id', 'name'],
    create: async (r, _d, b) => ({ book_id: b, name: pooled(r, 'tag') }),
  },
  {
    table: 'counterparty',
    scope: inBook,
    change: (r: Rand): Fields =>
      r() < 0.5 ? { name: pooled(r, 'counterparty') } : { note: `note ${Math.floor(r() * 100)}` },
    compared: ['id', 'name', 'note', 'parent_id'],
    create: async (r, d, b) => {
      const parents = r() < 0.3 ? await liveIds(d, 'counterparty', b) : [];
      return {
        book_id: b,
        name: pooled(r, 'counterparty'),
        kind: 'other',
        is_favorite: 0,
        parent_id: parents.length > 0 ? pick(r, parents) : null,
      };
    },
  },
  {
    table: 'category',
    ...named('category', (r) => ({ sort_order: Math.floor(r() * 10) })),
    compared: ['id', 'name', 'sort_order'],
    create: async (r, _d, b) => ({ book_id: b, name: nameOf(r, 'category'), kind: 'expense', sort_order: 0 }),
  },
  {
    table: 'transaction',
    scope: inBook,
    compared: [
      'id',
      'account_id',
      'category_id',
      'counterparty_id',
      'kind',
      'amount_minor',
      'description',
      'status',
    ],
    create: async (r, d, b) => {
      const accounts = await liveIds(d, 'account', b);
      if (accounts.length === 0) return null;
      const categories = await liveIds(d, 'category', b);
      const counterparties = await liveIds(d, 'counterparty', b);
      const planned = r() < 0.3;
      return {
        book_id: b,
        account_id: pick(r, accounts),
        category_id: categories.length > 0 && r() < 0.7 ? pick(r, categories) : null,
        counterparty_id: counterparties.length > 0 && r() < 0.6 ? pick(r, counterparties) : null,
        kind: 'expense',
        amount_minor: -(1 + Math.floor(r() * 1e6)),
        currency: 'RUB',
        occurred_at: 1_700_000_000_000 + Math.floor(r() * 1e10),
        description: `операция ${Math.floor(r() * 1000)}`,
        is_pending: 0,
        status: planned ? 'planned' : 'completed',
        expected_at: planned ? 1_800_000_000_000 : null,
      };
    },
    change: (r): Record<string, string | number | null> =>
      r() < 0.5
        ? { amount_minor: -(1 + Math.floor(r() * 1e6)) }
        : { description: `правка ${Math.floor(r() * 1000)}`, amount_minor: -(1 + Math.floor(r() * 1e6)) },
  },
  {
    table: 'budget',
    ...named('budget', (r) => ({ limit_minor: 1 + Math.floor(r() * 1e7) })),
    compared: ['id', 'name', 'limit_minor', 'period'],
    create: async (r, _d, b) => ({
      book_id: b,
      name: nameOf(r, 'budget'),
      period: 'month',
      limit_minor: 1 + Math.floor(r() * 1e7),
      currency: 'RUB',
    }),
  },
  {
    table: 'budget_category',
    scope: inBook,
    compared: ['id', 'budget_id', 'category_id'],
    create: async (r, d, b) => {
      const budgets = await liveIds(d, 'budget', b);
      const categories = await liveIds(d, 'category', b);
      if (budgets.length === 0 || categories.length === 0) return null;
      return { budget_id: pick(r, budgets), book_id: b, category_id: pick(r, categories) };
    },
    // Only added and removed, as the budget editor does.
    change: () => ({}),
  },
  ...(['tag', 'counterparty'] as const).map(
    (target): TableSpec => ({
      table: `budget_${target}`,
      scope: (b) => sql`"budget_id" IN (SELECT "id" FROM "budget" WHERE "book_id" = ${b})`,
      compared: ['id', 'budget_id', `${target}_id`],
      create: async (r, d, b) => {
        const budgets = await liveIds(d, 'budget', b);
        const targets = await liveIds(d, target, b);
        if (budgets.length === 0 || targets.length === 0) return null;
        return { budget_id: pick(r, budgets), [`${target}_id`]: pick(r, targets) };
      },
      change: () => ({}),
    }),
  ),
  {
    table: 'planned_transaction_link',
    scope: (b) => sql`"planned_transaction_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${b})`,
    compared: ['id', 'planned_transaction_id', 'actual_transaction_id', 'amount_minor'],
    create: async (r, d, b) => {
      const rows = await selectRows<{ id: string; status: string }>(
        d.db,
        sql`SELECT "id", "status" FROM "transaction" WHERE "book_id" = ${b} AND "deleted_at" IS NULL ORDER BY "id"`,
        ['id', 'status'],
      );
      const planned = rows.filter((x) => x.status === 'planned');
      const actual = rows.filter((x) => x.status === 'completed');
      if (planned.length === 0 || actual.length === 0) return null;
      return {
        planned_transaction_id: String(pick(r, planned).id),
        actual_transaction_id: String(pick(r, actual).id),
        amount_minor: 1 + Math.floor(r() * 1e5),
      };
    },
    change: (r): Fields => ({ amount_minor: 1 + Math.floor(r() * 1e5) }),
  },
  {
    table: 'book_membership',
    scope: inBook,
    // The devices' own memberships stay owners: a device that lost its role would rightly be refused.
    editable: (b) => sql`"book_id" = ${b} AND "member_id" NOT LIKE 'device-member-%'`,
    compared: ['id', 'member_id', 'role', 'member_hint_display_name'],
    create: async (r, _d, b) => {
      const member = `member-${Math.floor(r() * 3)}`;
      return {
        book_id: b,
        member_id: member,
        role: pick(r, ['editor', 'viewer']),
        joined_at: 1_700_000_000_000,
        member_hint_email: emailOfMember(member),
      };
    },
    change: (r): Fields =>
      r() < 0.5 ? { role: pick(r, ['editor', 'viewer']) } : { member_hint_display_name: nameOf(r, 'member') },
  },
  {
    table: 'transaction_split',
    scope: inBook,
    compared: ['id', 'transaction_id', 'category_id', 'tag_id', 'amount_minor', 'note'],
    create: async (r, d, b) => {
      const operations = await liveIds(d, 'transaction', b);
      if (operations.length === 0) return null;
      const categories = await liveIds(d, 'category', b);
      const tags = await liveIds(d, 'tag', b);
      return {
        transaction_id: pick(r, operations),
        book_id: b,
        category_id: categories.length > 0 && r() < 0.7 ? pick(r, categories) : null,
        tag_id: tags.length > 0 && r() < 0.5 ? pick(r, tags) : null,
        amount_minor: -(1 + Math.floor(r() * 1e5)),
      };
    },
    change: (r): Fields =>
      r() < 0.5 ? { amount_minor: -(1 + Math.floor(r() * 1e5)) } : { note: nameOf(r, 'split') },
  },
  {
    table: 'transaction_tag',
    scope: ofOperations,
    compared: ['id', 'transaction_id', 'tag_id'],
    create: async (r, d, b) => {
      const operations = await liveIds(d, 'transaction', b);
      const tags = await liveIds(d, 'tag', b);
      if (operations.length === 0 || tags.length === 0) return null;
      const transaction_id = pick(r, operations);
      const tag_id = pick(r, tags);
      return { transaction_id, tag_id };
    },
    change: () => ({}),
  },
  {
    table: 'transfer_link',
    scope: inBook,
    compared: ['id', 'source_transaction_id', 'target_transaction_id', 'fee_minor', 'exchange_rate'],
    // Made by the transfer edit below, with its two operations.
    create: async () => null,
    change: (r): Fields =>
      r() < 0.5 ? { fee_minor: Math.floor(r() * 1000) } : { exchange_rate: `${1 + r()}` },
  },
  {
    table: 'cross_book_transfer_link',
    scope: (b) => sql`("source_book_id" = ${b} OR "target_book_id" = ${b})`,
    compared: ['id', 'source_book_id', 'source_transaction_id', 'target_book_id', 'target_transaction_id'],
    create: async (r, d, b) => {
      const operations = await liveIds(d, 'transaction', b);
      if (operations.length === 0) return null;
      // The other book's half is that book's own; here only the link is synced.
      return {
        source_book_id: b,
        source_transaction_id: pick(r, operations),
        target_book_id: OTHER_BOOK,
        target_transaction_id: newId(),
      };
    },
    change: () => ({}),
  },
  {
    table: 'attachment',
    scope: ofOperations,
    compared: ['id', 'transaction_id', 'sha256', 'storage_uri', 'original_filename'],
    create: async (r, d, b) => {
      const operations = await liveIds(d, 'transaction', b);
      if (operations.length === 0) return null;
      const sha = Array.from({ length: 64 }, () => '0123456789abcdef'[Math.floor(r() * 16)]).join('');
      return {
        transaction_id: pick(r, operations),
        kind: 'image',
        mime_type: 'image/png',
        byte_size: 1 + Math.floor(r() * 1e6),
        sha256: sha,
        storage_uri: `local:${sha}`,
        original_filename: `${nameOf(r, 'scan')}.png`,
      };
    },
    change: (r): Fields => ({ original_filename: `${nameOf(r, 'scan')}.png` }),
  },
  {
    table: 'cashback_rule',
    scope: inBook,
    compared: ['id', 'account_id', 'category', 'counterparty_id', 'pct', 'monthly_limit_minor'],
    create: async (r, d, b) => {
      const accounts = await liveIds(d, 'account', b);
      if (accounts.length === 0) return null;
      const counterparties = await liveIds(d, 'counterparty', b);
      const byCounterparty = counterparties.length > 0 && r() < 0.5;
      return {
        book_id: b,
        account_id: pick(r, accounts),
        category: byCounterparty ? null : pick(r, ['кафе', 'такси', 'супермаркеты']),
        counterparty_id: byCounterparty ? pick(r, counterparties) : null,
        pct: Math.round(r() * 1000) / 100,
        period_kind: 'permanent',
      };
    },
    change: (r): Fields =>
      r() < 0.5 ? { pct: Math.round(r() * 1000) / 100 } : { monthly_limit_minor: Math.floor(r() * 1e6) },
  },
  {
    table: 'recurring_transaction',
    scope: inBook,
    compared: ['id', 'template', 'schedule', 'next_run_at', 'active'],
    create: async (r, d, b) => {
      const accounts = await liveIds(d, 'account', b);
      if (accounts.length === 0) return null;
      const counterparties = await liveIds(d, 'counterparty', b);
      return {
        book_id: b,
        template: JSON.stringify({
          accountId: pick(r, accounts),
          kind: 'expense',
          amountMinor: 1 + Math.floor(r() * 1e5),
          counterpartyId: counterparties.length > 0 && r() < 0.6 ? pick(r, counterparties) : null,
        }),
        schedule: JSON.stringify({ freq: 'monthly', interval: 1 }),
        next_run_at: 1_800_000_000_000 + Math.floor(r() * 1e9),
        active: 1,
        notify: 1,
      };
    },
    change: (r): Fields =>
      r() < 0.5 ? { next_run_at: 1_800_000_000_000 + Math.floor(r() * 1e9) } : { active: r() < 0.5 ? 0 : 1 },
  },
  {
    table: 'import_batch',
    scope: inBook,
    compared: ['id', 'file_name', 'record_count', 'status', 'note'],
    create: async (r, _d, b) => ({
      book_id: b,
      source: 'csv',
      file_name: `${nameOf(r, 'выписка')}.csv`,
      record_count: Math.floor(r() * 100),
      imported_at: 1_700_000_000_000,
      status: 'applied',
    }),
    change: (r): Fields =>
      r() < 0.5 ? { status: pick(r, ['applied', 'rolled_back']) } : { note: nameOf(r, 'note') },
  },
  {
    table: 'import_record',
    scope: (b) => sql`"import_batch_id" IN (SELECT "id" FROM "import_batch" WHERE "book_id" = ${b})`,
    compared: ['id', 'import_batch_id', 'row_index', 'transaction_id', 'error'],
    create: async (r, d, b) => {
      const batches = await liveIds(d, 'import_batch', b);
      if (batches.length === 0) return null;
      const operations = await liveIds(d, 'transaction', b);
      return {
        import_batch_id: pick(r, batches),
        row_index: Math.floor(r() * 1000),
        raw_data: JSON.stringify({ row: Math.floor(r() * 1000) }),
        transaction_id: operations.length > 0 && r() < 0.7 ? pick(r, operations) : null,
      };
    },
    change: (r): Fields => ({ error: r() < 0.5 ? null : nameOf(r, 'ошибка') }),
  },
];

const specOf = (table: string) => TABLES.find((t) => t.table === table) as TableSpec;

async function liveIds(d: Device, table: string, bookId: string, editing = false): Promise<string[]> {
  const spec = specOf(table);
  const where = editing && spec.editable ? spec.editable(bookId) : spec.scope(bookId);
  const rows = await selectRows<{ id: string }>(
    d.db,
    sql`SELECT "id" FROM ${ident(table)} WHERE ${where} AND "deleted_at" IS NULL ORDER BY "id"`,
    ['id'],
  );
  return rows.map((x) => String(x.id));
}

/** A transfer between two accounts: its link and both operations, in one change. */
async function transfer(r: Rand, d: Device, bookId: string) {
  const accounts = await liveIds(d, 'account', bookId);
  if (accounts.length < 2) return;
  const [from, to] = [pick(r, accounts), pick(r, accounts)];
  if (from === to) return;
  const link = newId();
  const source = newId();
  const target = newId();
  const amount = 1 + Math.floor(r() * 1e6);
  await journal(d, bookId, 'transfer_link', link, 'insert', {
    book_id: bookId,
    source_transaction_id: source,
    target_transaction_id: target,
    fee_minor: 0,
  });
  for (const [id, account, sign] of [
    [source, from, -1],
    [target, to, 1],
  ] as const) {
    await journal(d, bookId, 'transaction', id, 'insert', {
      book_id: bookId,
      account_id: account,
      kind: 'transfer',
      amount_minor: sign * amount,
      currency: 'RUB',
      occurred_at: 1_700_000_000_000 + Math.floor(r() * 1e10),
      transfer_link_id: link,
      is_pending: 0,
      status: 'completed',
    });
  }
}

/** Names and their links more often than the rest, so rows of one name meet carrying links. */
const WEIGHTS: Record<string, number> = { tag: 3, counterparty: 3, transaction: 2, transaction_tag: 3 };
const WEIGHTED = TABLES.flatMap((t) => Array<TableSpec>(WEIGHTS[t.table] ?? 1).fill(t));

/** Ids that sort before every id made so far: a twin written later must not win by its id. */
let forged = 0xffff_ffff_ffff;
const smallestId = () => `00000000-0000-7000-8000-${(forged--).toString(16).padStart(12, '0')}`;

/** `others`: tables the editing member's screens do not offer (an editor invites no one). */
async function randomEdit(r: Rand, d: Device, bookId: string, others: readonly string[] = []) {
  const spec = pick(r, others.length === 0 ? WEIGHTED : WEIGHTED.filter((t) => !others.includes(t.table)));
  if (spec.table === 'transfer_link' && r() < 0.5) return transfer(r, d, bookId);
  const ids = await liveIds(d, spec.table, bookId, true);
  const roll = r();
  try {
    if (ids.length === 0 || roll < 0.4) {
      const row = await spec.create(r, d, bookId);
      const id =
        (spec.table === 'tag' || spec.table === 'counterparty') && r() < 0.3 ? smallestId() : newId();
      if (row) await journal(d, bookId, spec.table, id, 'insert', row);
      if (row && spec.table === 'book_membership') listOnCloud(bookId, String(row.member_id), 'editor');
    } else if (roll < 0.85 && Object.keys(spec.change(r)).length > 0) {
      await journal(d, bookId, spec.table, pick(r, ids), 'update', spec.change(r));
    } else {
      const id = pick(r, ids);
      const member =
        spec.table === 'book_membership'
          ? (
              await selectRows<{ m: string }>(
                d.db,
                sql`SELECT "member_id" FROM "book_membership" WHERE "id" = ${id}`,
                ['m'],
              )
            )[0]?.m
          : undefined;
      await journal(d, bookId, spec.table, id, 'delete', null);
      // Removed here with no other membership left: the owner's removal takes it off the list.
      if (member !== undefined) {
        const left = await selectRows<{ n: number }>(
          d.db,
          sql`SELECT count(*) FROM "book_membership" WHERE "book_id" = ${bookId} AND "member_id" = ${member} AND "deleted_at" IS NULL`,
          ['n'],
        );
        if (Number(left[0]?.n) === 0) unlistOnCloud(bookId, String(member));
      }
    }
  } catch (e) {
    // This device already has a live row of that key: its screens would refuse the edit too.
    if (!`${(e as Error).message} ${String((e as Error).cause)}`.includes('UNIQUE constraint')) throw e;
  }
}

const FAULTS: ((r: Rand, bookId: string) => FaultRule)[] = [
  (_r, b) => ({ method: 'PUT', path: `/books/${b}/events/`, status: 409 }),
  (r, b) => ({ path: `/books/${b}/`, status: 503, retryAfter: '0', times: 1 + Math.floor(r() * 4) }),
  (_r, b) => ({ method: 'GET', path: `/books/${b}/manifest`, drop: true }),
  (_r, b) => ({ method: 'GET', path: `/books/${b}/events-batch`, truncate: true }),
  (r, b) => ({ method: 'GET', path: `/books/${b}/events-batch`, partial: 1 + Math.floor(r() * 3) }),
  (_r, b) => ({ method: 'PUT', path: `/books/${b}/manifest`, dropAfterWrite: true }),
  (_r, b) => ({ method: 'PUT', path: `/books/${b}/events/`, dropAfterWrite: true }),
  (_r, b) => ({ path: `/books/${b}/`, status: 500, body: '{"retry_after_sec":0}', times: 1 }),
];

/**
 * The log as the stand-in was given it: every envelope written, by hash, and the hash each seq of
 * a book took in the manifests read or written. The oracle orders rows of one name by it.
 */
const logged = { envelopes: new Map<string, Uint8Array>(), seqs: new Map<string, Map<number, string>>() };
function noteManifest(bookId: string, manifest: Manifest) {
  const seqs = logged.seqs.get(bookId) ?? new Map<number, string>();
  logged.seqs.set(bookId, seqs);
  for (const e of manifest.events_index) seqs.set(e.seq, e.plaintext_hash);
}
class LoggedAdapter extends QuorvaCloudAdapter {
  override async putEvent(bookId: string, seq: number, bytes: Uint8Array): Promise<void> {
    logged.envelopes.set(hashBytes(bytes), bytes);
    return super.putEvent(bookId, seq, bytes);
  }
  override async putManifest(bookId: string, manifest: Manifest, etag: string | null) {
    const out = await super.putManifest(bookId, manifest, etag);
    noteManifest(bookId, manifest);
    return out;
  }
  override async getManifest(bookId: string): Promise<ManifestEntry | null> {
    const out = await super.getManifest(bookId);
    if (out) noteManifest(bookId, out.manifest);
    return out;
  }
  override async getManifestIfChanged(bookId: string, etag: string) {
    const out = await super.getManifestIfChanged(bookId, etag);
    if (out && out !== 'not_modified') noteManifest(bookId, out.manifest);
    return out;
  }
}

/** Per tag and counterparty, every place in the log that could have put it on a name. */
function logPlaces(bookId: string): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  const seqs = [...(logged.seqs.get(bookId) ?? new Map<number, string>())].sort(([a], [b]) => a - b);
  for (const [seq, hash] of seqs) {
    const bytes = logged.envelopes.get(hash);
    if (!bytes) continue;
    for (const p of logOrderOf(seq, unpackEnvelope(bytes, { seq }).events)) {
      const key = `${p.table}:${p.row_id}`;
      const places = out.get(key) ?? new Set<string>();
      out.set(key, places);
      places.add(p.hlc);
    }
  }
  return out;
}

/** The places a device holds for the book's tags and counterparties, each checked against the log. */
async function placesOf(d: Device, bookId: string): Promise<Map<string, string>> {
  const log = logPlaces(bookId);
  const out = new Map<string, string>();
  for (const table of ['tag', 'counterparty']) {
    const rows = await selectRows<{ id: string; place: string | null }>(
      d.db,
      sql`SELECT x."id", c."hlc" FROM ${ident(table)} x LEFT JOIN "field_clock" c ON c."table_name" = ${table}
            AND c."row_id" = x."id" AND c."field_name" = '_log_order'
          WHERE x."book_id" = ${bookId} AND (x."deleted_at" IS NULL OR x."deleted_at" = 1)`,
      ['id', 'place'],
    );
    for (const r of rows) {
      const key = `${table}:${r.id}`;
      // Every row is in the log by now, and its place is one the log gave it, not its id or clock.
      expect(r.place, `${d.name}: the place of ${key}`).not.toBeNull();
      expect(log.get(key)?.has(String(r.place)), `${d.name}: ${key} at ${r.place} in the log`).toBe(true);
      out.set(key, String(r.place));
    }
  }
  return out;
}

/** As the sign-in does: the session of the member's account and its e-mail kept on the device. */
async function signIn(d: Device, member: string) {
  accountOf(member);
  const session = await new AuthClient({ apiBase: cloud.url }).login(emailOfMember(member), 'password');
  await setCloudSession(d.db, session, Date.now());
  await setCloudLastEmail(d.db, session.user.email, Date.now());
}

function engineFor(
  d: Device,
  bookId: string,
  now?: () => number,
  deviceId = d.deviceId,
  signer?: DeviceSigner,
) {
  const connection: CloudConnection = {
    provider: 'quorva-cloud',
    config: { apiBase: cloud.url, accessToken: token },
    connectedAt: 0,
  };
  const adapter = new LoggedAdapter(
    new FetchHttpClient(),
    { apiBase: cloud.url, accessToken: token },
    { sleep: fast },
  );
  return createSyncEngine({
    db: d.db,
    bookId,
    connection,
    adapter,
    deviceId,
    deviceName: d.name,
    hlc: d.hlc,
    appVersion: 'test',
    snapshotCodec: dataFormatSnapshotCodec,
    sleep: fast,
    ...(now ? { now } : {}),
    ...(signer ? { signer } : {}),
  });
}

async function stateOf(d: Device, bookId: string) {
  const out: Record<string, unknown> = {};
  for (const spec of TABLES) {
    const rows = await selectRows<Record<string, unknown>>(
      d.db,
      sql`SELECT ${sql.join(
        spec.compared.map((c) => ident(c)),
        sql`, `,
      )} FROM ${ident(spec.table)} WHERE ${spec.scope(bookId)} AND "deleted_at" IS NULL ORDER BY "id"`,
      spec.compared,
    );
    out[spec.table] = rows;
    const ids = rows.map((x) => String(x.id));
    out[`${spec.table}:clocks`] =
      ids.length === 0
        ? []
        : await selectRows(
            d.db,
            sql`SELECT "row_id", "field_name", "hlc" FROM "field_clock" WHERE "table_name" = ${spec.table}
                AND "row_id" IN (${list(ids)}) AND "field_name" != 'deleted_at' ORDER BY "row_id", "field_name"`,
            ['row_id', 'field_name', 'hlc'],
          );
  }
  return out;
}

/** What the edits say the book must be: per field the newest write, per row live unless deleted last. */
async function expectedState(bookId: string) {
  const events: {
    table: string;
    row: string;
    op: string;
    hlc: string;
    payload: Record<string, unknown> | null;
  }[] = [];
  for (const d of devices) {
    const rows = await selectRows<{
      table_name: string;
      row_id: string;
      op: string;
      hlc: string;
      payload: string;
    }>(
      d.db as Db,
      sql`SELECT "table_name", "row_id", "op", "hlc", "payload" FROM "sync_event" WHERE "book_id" = ${bookId} AND "device_id" = ${d.deviceId}`,
      ['table_name', 'row_id', 'op', 'hlc', 'payload'],
    );
    for (const e of rows) {
      events.push({
        table: e.table_name,
        row: e.row_id,
        op: e.op,
        hlc: e.hlc,
        payload: JSON.parse(e.payload),
      });
    }
  }
  const rows = new Map<
    string,
    { table: string; fields: Map<string, [string, unknown]>; lastUpsert: string; lastDelete: string }
  >();
  for (const e of events) {
    const key = `${e.table}:${e.row}`;
    const r = rows.get(key) ?? { table: e.table, fields: new Map(), lastUpsert: '', lastDelete: '' };
    rows.set(key, r);
    if (e.op === 'delete') {
      if (e.hlc > r.lastDelete) r.lastDelete = e.hlc;
      continue;
    }
    if (e.hlc > r.lastUpsert) r.lastUpsert = e.hlc;
    for (const [f, v] of Object.entries(e.payload ?? {})) {
      const have = r.fields.get(f);
      if (!have || have[0] < e.hlc) r.fields.set(f, [e.hlc, v]);
    }
  }
  return rows;
}

/** Live unless deleted last; a removed membership stays removed whatever changes it later. */
const liveIn = (row: { table: string; lastUpsert: string; lastDelete: string }) =>
  row.table === 'book_membership' ? row.lastDelete === '' : row.lastUpsert > row.lastDelete;

/** The columns of a key that only one live row may hold, per table. */
const PAIR_KEYS: Record<string, (f: Map<string, [string, unknown]>) => string> = {
  transaction_tag: (f) => `${f.get('transaction_id')?.[1]}|${f.get('tag_id')?.[1]}`,
  tag: (f) => String(f.get('name')?.[1]).toLowerCase(),
  counterparty: (f) => String(f.get('name')?.[1]).toLowerCase(),
  book_membership: (f) => String(f.get('member_id')?.[1]),
};

/**
 * Of the rows no delete reached, the one shown of each key: for a tag's or counterparty's name the
 * first the log put on it, whatever its id; for the other keys the smallest id.
 */
function shownOfPairs(
  expected: Awaited<ReturnType<typeof expectedState>>,
  places: ReadonlyMap<string, string> = new Map(),
): (rowKey: string) => boolean {
  const first = new Map<string, string>();
  const order = ([a]: [string, unknown], [b]: [string, unknown]) => {
    const pa = places.get(a) ?? '~';
    const pb = places.get(b) ?? '~';
    return pa < pb ? -1 : pa > pb ? 1 : a < b ? -1 : a > b ? 1 : 0;
  };
  for (const [key, row] of [...expected].sort(order)) {
    const of = PAIR_KEYS[row.table];
    if (!of || !liveIn(row)) continue;
    const k = `${row.table}:${of(row.fields)}`;
    if (!first.has(k)) first.set(k, key);
  }
  return (rowKey) => {
    const row = expected.get(rowKey);
    const of = row && PAIR_KEYS[row.table];
    return !row || !of || first.get(`${row.table}:${of(row.fields)}`) === rowKey;
  };
}

/** Links, live or set aside, that still name a set-aside tag or counterparty: hidden with it. */
async function linksToSetAside(d: Device, bookId: string): Promise<unknown[]> {
  const out: unknown[] = [];
  const links = [
    ['transaction_tag', 'tag_id', 'tag'],
    ['transaction_split', 'tag_id', 'tag'],
    ['budget_tag', 'tag_id', 'tag'],
    ['transaction', 'counterparty_id', 'counterparty'],
    ['cashback_rule', 'counterparty_id', 'counterparty'],
    ['budget_counterparty', 'counterparty_id', 'counterparty'],
    ['counterparty', 'parent_id', 'counterparty'],
  ] as const;
  for (const [table, column, target] of links) {
    const found = await selectRows<{ id: string }>(
      d.db,
      sql`SELECT x."id" FROM ${ident(table)} x JOIN ${ident(target)} t ON t."id" = x.${ident(column)}
          WHERE t."book_id" = ${bookId} AND t."deleted_at" = 1 AND (x."deleted_at" IS NULL OR x."deleted_at" = 1)`,
      ['id'],
    );
    out.push(...found.map((f) => `${table}.${column} of ${f.id}`));
  }
  const templates = await selectRows<{ id: string }>(
    d.db,
    sql`SELECT x."id" FROM "recurring_transaction" x JOIN "counterparty" t ON t."id" = json_extract(x."template", '$.counterpartyId')
        WHERE x."book_id" = ${bookId} AND t."deleted_at" = 1 AND (x."deleted_at" IS NULL OR x."deleted_at" = 1)`,
    ['id'],
  );
  out.push(...templates.map((f) => `recurring_transaction.template of ${f.id}`));
  return out;
}

/** The first rows where two states differ, table by table, short enough to read in a failure. */
function differences(a: Record<string, unknown>, b: Record<string, unknown>): string[] {
  const out: string[] = [];
  for (const key of Object.keys(b)) {
    const x = a[key] as unknown[];
    const y = b[key] as unknown[];
    if (JSON.stringify(x) === JSON.stringify(y)) continue;
    const extra = x.filter((row) => !y.some((o) => JSON.stringify(o) === JSON.stringify(row)));
    const missing = y.filter((row) => !x.some((o) => JSON.stringify(o) === JSON.stringify(row)));
    out.push(`${key}: +${JSON.stringify(extra.slice(0, 3))} -${JSON.stringify(missing.slice(0, 3))}`);
  }
  return out;
}

const liveMemberships = async (d: Device, bookId: string, member: string) =>
  Number(
    (
      await selectRows<{ n: number }>(
        d.db,
        sql`SELECT count(*) FROM "book_membership" WHERE "book_id" = ${bookId} AND "member_id" = ${member} AND "deleted_at" IS NULL`,
        ['n'],
      )
    )[0]?.n,
  );

/** A book of the three devices, each an owner, read by all three. */
async function sharedBook(
  name: string,
  extra: (first: Device, bookId: string) => Promise<void> = async () => {},
) {
  const bookId = newId();
  const [first] = devices as [Device];
  await journal(first, bookId, 'book', bookId, 'insert', { name, kind: 'personal', default_currency: 'RUB' });
  for (const d of devices) {
    await journal(first, bookId, 'book_membership', newId(), 'insert', {
      book_id: bookId,
      member_id: memberOf(d),
      role: 'owner',
      joined_at: 1_700_000_000_000,
      member_hint_email: emailOfMember(memberOf(d)),
    });
  }
  await extra(first, bookId);
  await engineFor(first, bookId).syncOnce();
  for (const d of devices) listOnCloud(bookId, memberOf(d), 'owner');
  for (const d of devices.slice(1)) await engineFor(d, bookId).syncOnce();
  return bookId;
}

// Seed 9067 at 60 steps: the removal lived on where the snapshot was read, and only there.
test('a member removed on one device while another changes his role stays removed on every device, through a compaction too', async () => {
  const [phone, laptop] = devices as [Device, Device, Device];
  const guest = newId();
  const bookId = await sharedBook('Удалённый участник', async (first, book) => {
    await journal(first, book, 'book_membership', guest, 'insert', {
      book_id: book,
      member_id: 'member-0',
      role: 'editor',
      joined_at: 1_700_000_000_000,
      member_hint_email: emailOfMember('member-0'),
    });
  });
  listOnCloud(bookId, 'member-0', 'editor');
  await journal(phone, bookId, 'book_membership', guest, 'delete', null);
  unlistOnCloud(bookId, 'member-0');
  // The laptop has not read the removal, and its clock is later.
  await new Promise((resolve) => setTimeout(resolve, 5));
  await journal(laptop, bookId, 'book_membership', guest, 'update', { role: 'viewer' });
  await engineFor(phone, bookId).syncOnce();
  await engineFor(laptop, bookId).syncOnce();
  await engineFor(laptop, bookId).compactify();
  for (let round = 0; round < 2; round++) for (const d of devices) await engineFor(d, bookId).syncOnce();
  for (const d of devices) expect(await liveMemberships(d, bookId, 'member-0'), d.name).toBe(0);
  const states = await Promise.all(devices.map((d) => stateOf(d, bookId)));
  for (const s of states.slice(1)) expect(differences(s, states[0] ?? {})).toEqual([]);
});

/**
 * Runs that once diverged, tried before the random ones. 8085 at 60 steps: a reset left out a
 * membership the service no longer listed, and a later role change of it arrived without the row.
 * 8141 at 60 steps: a reset kept this device's removal of a member's live row, and the twin the
 * snapshot held set aside stayed aside. 9067 at 60 steps: a role changed by a device that had not
 * seen the member removed brought him back where the log was read, not where the snapshot was.
 */
const RANDOM_EXAMPLES: readonly { seed: number; steps: number }[] = [
  { seed: 8085, steps: 60 },
  { seed: 8141, steps: 60 },
  { seed: 9067, steps: 60 },
];

test(`three devices converge under faults (seed ${SEED}, ${RUNS} runs)`, async () => {
  console.log(`[sync convergence] seed=${SEED} runs=${RUNS} (QUORVA_SYNC_SEED / QUORVA_SYNC_RUNS to repeat)`);
  const runs = [
    ...RANDOM_EXAMPLES,
    ...Array.from({ length: RUNS }, (_, run) => ({ seed: SEED + run, steps: STEPS })),
  ];
  for (const [run, { seed, steps }] of runs.entries()) {
    const r = mulberry32(seed);
    const bookId = newId();
    const [first] = devices as [Device];
    await journal(first, bookId, 'book', bookId, 'insert', {
      name: `Книга ${run}`,
      kind: 'personal',
      default_currency: 'RUB',
    });
    for (const d of devices) {
      await journal(first, bookId, 'book_membership', newId(), 'insert', {
        book_id: bookId,
        member_id: memberOf(d),
        role: 'owner',
        joined_at: 1_700_000_000_000,
        member_hint_email: emailOfMember(memberOf(d)),
      });
    }
    await engineFor(first, bookId).syncOnce();
    for (const d of devices) listOnCloud(bookId, memberOf(d), 'owner');
    for (const d of devices.slice(1)) await engineFor(d, bookId).syncOnce();
    if (process.env.DBG)
      for (const d of devices)
        console.log(
          d.name,
          await selectRows(d.db, sql`SELECT "id", "name" FROM "book" WHERE "id" = ${bookId}`, ['id', 'name']),
          await selectRows(d.db, sql`SELECT "code" FROM "currency"`, ['code']),
        );

    for (let step = 0; step < steps; step++) {
      const d = pick(r, devices);
      const roll = r();
      if (roll < 0.5) {
        const n = 1 + Math.floor(r() * 3);
        for (let i = 0; i < n; i++) await randomEdit(r, d, bookId);
      } else {
        if (r() < 0.5) cloud.hooks.addFault(pick(r, FAULTS)(r, bookId));
        const engine = engineFor(d, bookId);
        try {
          if (r() < 0.15) await engine.compactify();
          else await engine.syncOnce();
        } catch {
          // A failed pass leaves the device to catch up on a later one.
        }
      }
    }
    cloud.hooks.clearFaults();
    try {
      for (let round = 0; round < 3; round++) {
        for (const d of devices) await engineFor(d, bookId).syncOnce();
      }
      const states = await Promise.all(devices.map((d) => stateOf(d, bookId)));
      for (const i of [1, 2]) {
        const diff = differences(states[i] ?? {}, states[0] ?? {});
        if (diff.length > 0)
          throw new Error(`${devices[i]?.name} vs ${devices[0]?.name}: ${diff.join('; ')}`);
      }
      for (const d of devices) expect(await linksToSetAside(d, bookId), d.name).toEqual([]);
      const expected = await expectedState(bookId);
      const shown = shownOfPairs(expected, await placesOf(devices[0] as Device, bookId));
      for (const [key, row] of expected) {
        if (row.table === 'book') continue;
        const live = liveIn(row) && shown(key);
        const id = key.slice(row.table.length + 1);
        const found = ((states[0] as Record<string, unknown>)[row.table] as Record<string, unknown>[]).filter(
          (x) => x.id === id,
        );
        expect(found.length, `${key} live=${live}`).toBe(live ? 1 : 0);
        if (live) {
          for (const [field, [, value]] of row.fields) {
            if (field in (found[0] as object))
              expect((found[0] as Record<string, unknown>)[field], `${key}.${field}`).toEqual(value);
          }
        }
      }
    } catch (e) {
      if (process.env.DBG) {
        const { getPullCursor } = await import('@repositories/change-journal');
        for (const d of devices)
          console.log(
            'CURSOR',
            d.name,
            JSON.stringify(await getPullCursor(d.db, bookId, 'quorva-cloud')).slice(0, 300),
          );
        for (const d of devices)
          console.log(
            'JOURNAL',
            d.name,
            JSON.stringify(
              await selectRows(
                d.db,
                sql`SELECT "seq", "op", "row_id", "payload" FROM "sync_event" WHERE "book_id" = ${bookId} AND "table_name" = 'book_membership'`,
                ['seq', 'op', 'row', 'p'],
              ),
            ),
            JSON.stringify(
              await selectRows(
                d.db,
                sql`SELECT "key", "value" FROM "app_setting" WHERE "key" LIKE 'sync.push_cursor.%' AND "key" LIKE ${`%${bookId}%`}`,
                ['k', 'v'],
              ),
            ),
          );
      }
      const rows = (e as { failedRows?: unknown }).failedRows;
      throw new Error(
        `run ${run} (seed ${seed}) diverged: ${(e as Error).message}${rows ? ` ${JSON.stringify(rows)}` : ''}`,
      );
    }
  }
}, 3_600_000);

// ---- the model: members change roles, leave and are invited again, clocks run wrong

const MODEL_RUNS = Number(process.env.QUORVA_SYNC_RUNS ?? 25);
const MODEL_SEED = Number(process.env.QUORVA_SYNC_SEED ?? 4_842);
const MODEL_STEPS = Number(process.env.QUORVA_SYNC_STEPS ?? 24);
const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

type Action =
  /** `book` 1: Борис's own book (Анна's devices and his), else the family's. */
  | { kind: 'edit'; device: number; seed: number; book?: number }
  | { kind: 'sync'; device: number; book?: number }
  | { kind: 'offline'; device: number }
  | { kind: 'skew'; device: number; ms: number }
  | { kind: 'role'; role: 'editor' | 'viewer' }
  | { kind: 'remove' }
  | { kind: 'invite' }
  | { kind: 'compact'; device: number }
  | { kind: 'take'; target: number; seed: number; compactor: number | null; during: boolean }
  | { kind: 'leave' }
  /** `ms`: the new computer's clock against the right time; right when not given. */
  | { kind: 'fresh'; ms?: number }
  | { kind: 'backup'; device: number }
  | { kind: 'archive'; device: number }
  | { kind: 'unarchive'; device: number }
  | { kind: 'restore'; device: number; backup: number; way: 'republish' | 'take back' }
  /** Карина, hostile, writes straight into the log with her own token. */
  | { kind: 'attack'; attack: Attack; seed: number; back: number };

/** What the hostile member writes past her client, one a step. */
const ATTACKS = [
  /** Another member named, signed by her own key. */
  'forged actor',
  /** Another member named, from the device id that member writes under, unsigned. */
  'forged device',
  /** The roles changed in another's name, unsigned, from a device the log never saw. */
  'unsigned roles',
  /** Her key announced as another member's, and signed by it. */
  'her key announced',
  /** Members' keys changed to hers, signed by her, in her own name or the owner's. */
  'keys',
  /** An envelope of the log written again at the head. */
  'replay',
  /** Two envelopes of the log written again, the later first. */
  'reorder',
  /** Her own copy of the book, doctored, as its snapshot. */
  'snapshot',
  /** Her own rows and an edit of another's, clocked years ahead. */
  'far clock',
] as const;
type Attack = (typeof ATTACKS)[number];

/**
 * An envelope in the name of a member with no key bound is taken unsigned, as books made before
 * keys need: a member's first key binds only once the owner confirms it (by herself where the list
 * names him), so one who left before she read his key stays unsigned. Attacks in the name of a
 * member the owner's statement binds no key to wait; the other attacks run.
 */
const FIRST_KEYS_BIND_UNCONFIRMED = true;
/**
 * The storage takes any member's compaction or new manifest: a copy of her own there is refused by
 * the devices that trust the owner's key, which then read no further, while a device that starts
 * from nothing takes it. Until the service refuses a member's rewrite of the manifest, her copies
 * stay out of the runs (the example below shows it).
 */
const MEMBERS_REWRITE_THE_MANIFEST = true;
/**
 * A device that held the book keeps the owner's rows as it held them when it resets from a
 * snapshot, so a hint her other device wrote on her row and compacted shows on a device that starts
 * from the snapshot and not on those that reset (the example below shows it). Until the settle takes
 * the hints of the owner's rows, her devices edit no membership row.
 */
const OWNER_ROWS_KEPT_ON_RESET = true;
/** Attacks in another member's name: refused only once that member has a key bound. */
const IN_ANOTHERS_NAME: ReadonlySet<Attack> = new Set([
  'forged actor',
  'forged device',
  'unsigned roles',
  'her key announced',
]);
/** What her forgeries put in the book: no honest device may show it. */
const FORGED = 'подделка';

/** Анна's member in Борис's book: another than in the family's, tied to her by her e-mail. */
const ANNA_IN_BORIS_BOOK = 'device-member-anna-in-boris-book';

/** The book open on a device while it archives the shared one: the screen needs another open. */
const OPEN_MEANWHILE = 'book-open-meanwhile';

/** Who sits at each device: Анна twice (the owner), Борис, and Карина who may be hostile. */
const SEATS = ['anna', 'anna', 'boris', 'karina'] as const;
/**
 * Each seat's member is under its account's user id, as the product makes memberships now: the
 * service's list then vouches for the owner whose statement a device that starts from nothing takes.
 */
const memberOfSeat = (i: number) => {
  const name = `device-member-${SEATS[i]}`;
  const id = accountOf(name);
  nameOfAccount.set(id, name);
  return id;
};

const actionArb: fc.Arbitrary<Action> = fc.oneof(
  {
    weight: 5,
    arbitrary: fc.record({
      kind: fc.constant('edit' as const),
      device: fc.nat(3),
      seed: fc.nat(),
      book: fc.nat(1),
    }),
  },
  {
    weight: 5,
    arbitrary: fc.record({ kind: fc.constant('sync' as const), device: fc.nat(3), book: fc.nat(1) }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('offline' as const), device: fc.nat(3) }) },
  {
    weight: 1,
    arbitrary: fc.record({
      kind: fc.constant('skew' as const),
      device: fc.nat(2),
      ms: fc.integer({ min: -2 * DAY, max: 2 * DAY }),
    }),
  },
  {
    weight: 1,
    arbitrary: fc.record({
      kind: fc.constant('role' as const),
      role: fc.constantFrom('editor' as const, 'viewer' as const),
    }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('remove' as const) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('invite' as const) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('compact' as const), device: fc.nat(2) }) },
  {
    weight: 2,
    arbitrary: fc.record({
      kind: fc.constant('take' as const),
      target: fc.nat(2),
      seed: fc.nat(),
      compactor: fc.constantFrom(null, 0, 1, 2, 3, 3),
      during: fc.boolean(),
    }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('leave' as const) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('fresh' as const) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('backup' as const), device: fc.nat(3) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('archive' as const), device: fc.nat(2) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('unarchive' as const), device: fc.nat(2) }) },
  {
    weight: 1,
    arbitrary: fc.record({
      kind: fc.constant('restore' as const),
      device: fc.nat(3),
      backup: fc.nat(3),
      way: fc.constantFrom('republish' as const, 'take back' as const),
    }),
  },
);

/**
 * The owner's edits that the accepted history (the device `history`) does not hold: nothing refuses
 * an owner, so each row she wrote is there, live or not, and each field she wrote carries her clock,
 * or a newer one.
 */
async function ownerEditsLost(d: Device, bookId: string, history: Device, after = '') {
  const events = await selectRows<{ table_name: string; row_id: string; hlc: string; payload: string }>(
    d.db,
    sql`SELECT "table_name", "row_id", "hlc", "payload" FROM "sync_event" WHERE "book_id" = ${bookId}
        AND "device_id" = ${d.deviceId} AND "op" != 'delete' AND "hlc" > ${after}`,
    ['table_name', 'row_id', 'hlc', 'payload'],
  );
  const lost: string[] = [];
  for (const e of events) {
    const spec = TABLES.find((t) => t.table === e.table_name);
    if (!spec) continue;
    const [row] = await selectRows<{ n: number }>(
      history.db,
      sql`SELECT count(*) FROM ${ident(e.table_name)} WHERE "id" = ${e.row_id}`,
      ['n'],
    );
    if (Number(row?.n) === 0) {
      lost.push(`${e.table_name}:${e.row_id}@${e.hlc}`);
      continue;
    }
    const fields = Object.keys(JSON.parse(e.payload) ?? {}).filter((f) => spec.compared.includes(f));
    if (fields.length === 0) continue;
    const clocks = await selectRows<{ field_name: string; hlc: string }>(
      history.db,
      sql`SELECT "field_name", "hlc" FROM "field_clock" WHERE "table_name" = ${e.table_name}
          AND "row_id" = ${e.row_id} AND "field_name" IN (${list(fields)})`,
      ['field_name', 'hlc'],
    );
    for (const c of clocks)
      if (c.hlc < e.hlc) lost.push(`${e.table_name}:${e.row_id}.${c.field_name}@${e.hlc}`);
  }
  return lost;
}

async function newTag(r: Rand, d: Device, bookId: string) {
  const row = await specOf('tag').create(r, d, bookId);
  if (row) await journal(d, bookId, 'tag', newId(), 'insert', row);
}

/**
 * The id a device writes under, as a hostile member reads it in the manifest: the newest entry of
 * that device's name.
 */
function writerIdOf(bookId: string, device: Device): string | null {
  const text = cloud.hooks.books.get(bookId)?.manifest?.text;
  if (!text) return null;
  const m = JSON.parse(text) as Manifest;
  const entries = m.members.filter((x) => x.device_name === device.name);
  return entries[entries.length - 1]?.device_id ?? null;
}

/** The newest clock of a device's own changes to the book: what it wrote up to now. */
async function newestOwnClock(d: Device, bookId: string): Promise<string> {
  const [row] = await selectRows<{ hlc: string | null }>(
    d.db,
    sql`SELECT max("hlc") FROM "sync_event" WHERE "book_id" = ${bookId} AND "device_id" = ${d.deviceId}`,
    ['hlc'],
  );
  return row?.hlc ?? '';
}

/**
 * Runs tried before the random ones: one archives on two devices, one still archived at the end;
 * the others once diverged. The owner removes Борис and has not pushed it when Карина republishes
 * her copy and Борис pushes a tag: the owner's device, reset to the copy, judged his tag by her
 * own removal, which comes after it in the log, and alone refused it.
 */
const MODEL_EXAMPLES: readonly [Action[], 'no' | 'far' | 'takes ids'][] = [
  [
    [
      { kind: 'edit', device: 2, seed: 5 },
      { kind: 'archive', device: 2 },
      { kind: 'edit', device: 0, seed: 1 },
      { kind: 'sync', device: 0 },
      { kind: 'unarchive', device: 2 },
      { kind: 'archive', device: 1 },
      { kind: 'edit', device: 0, seed: 2 },
      { kind: 'sync', device: 0 },
    ],
    'no',
  ],
  [[{ kind: 'remove' }, { kind: 'take', target: 2, seed: 0, compactor: 3, during: true }], 'takes ids'],
  [
    [
      { kind: 'remove' },
      { kind: 'invite' },
      { kind: 'sync', device: 0 },
      { kind: 'remove' },
      { kind: 'take', target: 0, seed: 0, compactor: 2, during: false },
    ],
    'takes ids',
  ],
  [
    [
      { kind: 'role', role: 'editor' },
      { kind: 'sync', device: 0 },
      { kind: 'remove' },
      { kind: 'take', target: 0, seed: 0, compactor: 1, during: false },
      { kind: 'take', target: 0, seed: 0, compactor: 3, during: false },
    ],
    'takes ids',
  ],
  // The owner's other computer compacts: a device that starts now, trusting the owner the service
  // lists, takes the snapshot her statement vouches for only where her member is that owner.
  [[{ kind: 'take', target: 0, seed: 0, compactor: 1, during: false }], 'takes ids'],
  // The owner's backup still holds Борис, whom she removed since (sent or not), when she restores
  // it and gives it to everyone: the list no longer names him, and her device alone kept him.
  [
    [
      { kind: 'backup', device: 0 },
      { kind: 'remove' },
      { kind: 'restore', device: 0, backup: 0, way: 'republish' },
    ],
    'no',
  ],
  [
    [
      { kind: 'backup', device: 0 },
      { kind: 'remove' },
      { kind: 'sync', device: 0 },
      { kind: 'sync', device: 1 },
      { kind: 'restore', device: 0, backup: 0, way: 'republish' },
    ],
    'no',
  ],
  // Her copy then holds no row of Борис at all: his device, reset to it, must still know he was
  // removed, or his later edit is never sent, never refused, and stays his alone.
  [
    [
      { kind: 'remove' },
      { kind: 'backup', device: 0 },
      { kind: 'restore', device: 0, backup: 0, way: 'republish' },
      { kind: 'edit', device: 2, seed: 0 },
    ],
    'no',
  ],
  // Her edit after the backup still goes out behind the removal, which a copy cannot carry: her
  // device must hold it as the others do.
  [
    [
      { kind: 'remove' },
      { kind: 'backup', device: 0 },
      { kind: 'edit', device: 0, seed: 0 },
      { kind: 'restore', device: 0, backup: 0, way: 'republish' },
    ],
    'no',
  ],
];

/** A device's key as the product loads it, from the secret store, made there for this device. */
async function deviceSigner(): Promise<DeviceSigner> {
  // The test hosts answer the secret store as one: each device's key is put there, then loaded.
  await setSecret(DEVICE_KEY_SECRET, bytesToBase64(newDeviceSecret()));
  forgetDeviceSignerForTests();
  const signer = await loadDeviceSigner();
  forgetDeviceSignerForTests();
  if (!signer) throw new Error('no device key from the secret store');
  return signer;
}

/** A member's own cloud token, as his sign-in gets it. */
const tokenOf = async (member: string) =>
  (await new AuthClient({ apiBase: cloud.url }).login(emailOfMember(member), 'password')).tokens.accessToken;

/**
 * The model's devices, made once: Анна twice, Борис, Карина, and the device that replays the log;
 * each seat with its own key.
 */
let modelSeats: Promise<{ seats: Device[]; replayer: Device; signers: DeviceSigner[] }> | null = null;
function seatsOfModel() {
  modelSeats ??= (async () => {
    const seats = [...devices, await addDevice('karina')];
    const replayer = await addDevice('replay');
    for (const d of [seats[3] as Device, replayer]) {
      await d.db.run(
        sql`INSERT OR IGNORE INTO "currency" ("code", "name", "symbol", "minor_unit", "created_at", "updated_at", "hlc", "device_id")
            VALUES ('RUB', 'Рубль', '₽', 2, 0, 0, ${d.hlc.next()}, ${d.deviceId})`,
      );
    }
    const signers: DeviceSigner[] = [];
    for (const [i, d] of seats.entries()) {
      await upsertSetting(d.db, SETTING_CURRENT_MEMBER_ID, memberOfSeat(i), 0);
      await signIn(d, memberOfSeat(i));
      signers.push(await deviceSigner());
    }
    return { seats, replayer, signers };
  })();
  return modelSeats;
}
let modelRuns = 0;

/** One run of the model: a new book, the actions in order, then quiescence and the checks. */
/** `waiting`: the attacks that wait for a mend run too. */
async function runModel(
  actions: readonly Action[],
  hostility: 'no' | 'far' | 'takes ids' | 'raw',
  { waiting = false } = {},
) {
  const { seats, replayer, signers } = await seatsOfModel();
  // Карина may be hostile: her clock years ahead, on time while she takes device ids, or writing
  // raw envelopes with her own token.
  const hostile = hostility !== 'no';
  const run = ++modelRuns;
  cloud.hooks.clearFaults();
  const bookId = newId();
  const offsets = [0, 0, 0, hostility === 'far' ? 3 * 365 * DAY : 0];
  // Each device's clock and write times run on its own offset.
  const at = seats.map(
    (d, i): Device => ({
      ...d,
      hlc: new HybridLogicalClock(d.deviceId, () => Date.now() + (offsets[i] ?? 0)),
    }),
  );
  const now = (i: number) => () => Date.now() + (offsets[i] ?? 0);
  const engine = (i: number) => engineFor(at[i] as Device, bookId, now(i), undefined, signers[i]);
  const owner = at[0] as Device;
  const names = new Map([[bookId, `Модель ${run}`]]);
  await journal(owner, bookId, 'book', bookId, 'insert', {
    name: names.get(bookId) as string,
    kind: 'personal',
    default_currency: 'RUB',
  });
  const memberships = new Map<number, string>();
  for (const i of [0, 2, 3]) {
    const id = newId();
    memberships.set(i, id);
    await journal(owner, bookId, 'book_membership', id, 'insert', {
      book_id: bookId,
      member_id: memberOfSeat(i),
      role: i === 0 ? 'owner' : 'editor',
      joined_at: 1_700_000_000_000,
      member_hint_email: emailOfMember(memberOfSeat(i)),
    });
  }
  // The owner's first push binds her key; her other computer's key she confirms, and a book's
  // owner confirms a member's second device the same way. It goes out with her next change.
  const confirmKeys = async (book: string, seat: number, member: string, keys: string[]) => {
    const e = engineFor(at[seat] as Device, book, now(seat), undefined, signers[seat]);
    e.setMemberKeys(member, keys);
    await journal(at[seat] as Device, book, 'book', book, 'update', { name: names.get(book) as string });
    await e.syncOnce();
  };
  const annasKeys = () => [0, 1].map((i) => (signers[i] as DeviceSigner).publicKey);
  await engine(0).syncOnce();
  for (const i of [0, 2, 3]) listOnCloud(bookId, memberOfSeat(i), i === 0 ? 'owner' : 'editor');
  await confirmKeys(bookId, 0, memberOfSeat(0), annasKeys());
  for (const i of [1, 2, 3]) await engine(i).syncOnce();
  // Борис's own book, which Анна joined on his invitation: she is a member of two books, in his
  // under a member of its own that only her account's e-mail ties to her.
  const bookB = newId();
  const engineB = (i: number) => engineFor(at[i] as Device, bookB, now(i), undefined, signers[i]);
  const boris = at[2] as Device;
  names.set(bookB, `Книга Бориса ${run}`);
  await journal(boris, bookB, 'book', bookB, 'insert', {
    name: names.get(bookB) as string,
    kind: 'personal',
    default_currency: 'RUB',
  });
  for (const [member, role, seat] of [
    [memberOfSeat(2), 'owner', 2],
    [ANNA_IN_BORIS_BOOK, 'editor', 0],
  ] as const) {
    await journal(boris, bookB, 'book_membership', newId(), 'insert', {
      book_id: bookB,
      member_id: member,
      role,
      joined_at: 1_700_000_000_000,
      member_hint_email: emailOfMember(memberOfSeat(seat)),
    });
  }
  await engineB(2).syncOnce();
  cloud.hooks.addMember(bookB, accountOf(memberOfSeat(2)), 'owner');
  cloud.hooks.addMember(bookB, accountOf(memberOfSeat(0)), 'editor');
  await confirmKeys(bookB, 2, ANNA_IN_BORIS_BOOK, annasKeys());
  for (const i of [0, 1]) await engineB(i).syncOnce();
  // Keys of Анна's new computer the owners have still to confirm, per book.
  const owed = new Set<string>();
  const confirmOwed = async (mayConfirm: (seat: number) => boolean) => {
    for (const [book, seat, member] of [
      [bookId, 0, memberOfSeat(0)],
      [bookB, 2, ANNA_IN_BORIS_BOOK],
    ] as const) {
      if (!owed.has(book) || !mayConfirm(seat)) continue;
      await confirmKeys(book, seat, member, annasKeys());
      owed.delete(book);
    }
  };
  const offline = new Set<number>();
  let borisIn = true;
  // Борис left the book on his device: no pass syncs it there until he is invited again.
  let borisLeft = false;
  // Devices that archived the book from their books screen: it is not open there, nor synced.
  const archived = new Set<number>();
  const online = (i: number) => !offline.has(i) && !(i === 2 && borisLeft) && !archived.has(i);
  const screenOf = (i: number) => {
    const d = at[i] as Device;
    return booksScreen(d, OPEN_MEANWHILE, { apiBase: cloud.url, accessToken: token }, () => ({
      ...stamps(d).ctx,
      actorMemberId: memberOfSeat(i),
    }));
  };
  // Archiving is this device's own: no leave queued, and the account still holds the book.
  const archive = async (i: number) => {
    const screen = screenOf(i);
    await screen.handleArchiveBook(bookId);
    const banner = screen.state.get().banner;
    if (banner) problems.push(`archive on ${SEATS[i]}#${i}: ${banner.text}`);
    await screen.settledLeaves();
    if ((await readSetting((at[i] as Device).db, pendingLeaveKey(bookId))) !== null)
      problems.push(`archive on ${SEATS[i]}#${i} queued a leave`);
    const listed = await new AuthClient({ apiBase: cloud.url }).listMyBooks(token);
    if (!listed.some((b) => b.bookId === bookId)) problems.push(`archive on ${SEATS[i]}#${i} left the book`);
  };
  // Restored from the archive, as the books screen does; its pass follows when online.
  const unarchive = async (i: number) => {
    const screen = screenOf(i);
    await screen.handleUnarchiveBook(bookId);
    const banner = screen.state.get().banner;
    if (banner) problems.push(`unarchive on ${SEATS[i]}#${i}: ${banner.text}`);
    archived.delete(i);
    // The screen's pass reports its failure on the sync screen (a removed member's unsent changes).
    if (online(i))
      await engine(i)
        .syncOnce()
        .catch(() => {});
  };
  // Each device's backups tab on the book, and from which clock on each owner's edits must hold:
  // a restore or the owner's republish drops what came after the backup, by the user's choice.
  const tabOf = (i: number) => {
    const d = at[i] as Device;
    return backupsTab(d, { id: bookId }, () => ({ ...stamps(d).ctx, actorMemberId: memberOfSeat(i) }));
  };
  const tabs = at.map((_, i) => tabOf(i));
  const keptFrom = ['', ''];
  const problems: string[] = [];
  // As the sync screen does once a way out is taken: the book syncs again.
  const resumeAfterRestore = async (i: number) => {
    const db = (at[i] as Device).db;
    if ((await getBookSyncState(db, bookId)) !== 'paused_after_restore') return;
    await setBookSyncState(db, bookId, 'active', Date.now());
    await setBookRestoredAt(db, bookId, null, Date.now());
  };
  // The fastest any honest clock ran: at the end every honest clock is past it.
  let fastest = 0;
  const hostileStore =
    hostility === 'raw'
      ? new LoggedAdapter(
          new FetchHttpClient(),
          { apiBase: cloud.url, accessToken: await tokenOf(memberOfSeat(3)) },
          { sleep: fast },
        )
      : null;
  let attacks = 0;
  let herKeyAnnounced = false;
  // As the product compacts where keys are in use: only the owner, whose snapshot she vouches for.
  const compact = async (i: number) => {
    if (SEATS[i] === 'anna') await engine(i).compactify();
  };
  /** Whether the log holds an envelope a member's own device wrote: his first binds his key. */
  const hasWritten = (member: string) => {
    const text = cloud.hooks.books.get(bookId)?.manifest?.text;
    return text ? (JSON.parse(text) as Manifest).members.some((m) => m.actor_member_id === member) : false;
  };
  /** Whether the owner's statement in the manifest binds a key to the member. */
  const keyBound = (member: string) => {
    const text = cloud.hooks.books.get(bookId)?.manifest?.text;
    const stated = text ? (JSON.parse(text) as Manifest).key_bindings : undefined;
    const bindings = (stated as { bindings?: unknown } | undefined)?.bindings;
    return (
      Array.isArray(bindings) &&
      bindings.some(
        (b: { member?: unknown; keys?: unknown }) =>
          b.member === member && Array.isArray(b.keys) && b.keys.length > 0,
      )
    );
  };
  const attack = async (a: Extract<Action, { kind: 'attack' }>) => {
    if (!hostileStore) return;
    const r = mulberry32(a.seed);
    const her = signers[3] as DeviceSigner;
    const victimSeat = pick(r, [0, 1, 2]);
    const victim = memberOfSeat(victimSeat);
    if (IN_ANOTHERS_NAME.has(a.attack) && FIRST_KEYS_BIND_UNCONFIRMED && !keyBound(victim) && !waiting)
      return;
    const n = ++attacks;
    const herDevice = writerIdOf(bookId, at[3] as Device) ?? newId();
    const tags = await liveIds(at[0] as Device, 'tag', bookId);
    // A new tag as a client writes it, every column of its row: a part of one makes no row.
    const newTagEvent = (device: string, name: string, clock = Date.now) => {
      const t = clock();
      const e = upsertEvent(
        device,
        'tag',
        newId(),
        { book_id: bookId, name, created_at: t, updated_at: t, device_id: device },
        clock,
      ) as EnvelopeUpsert;
      e.fields.hlc = e.hlc;
      e.field_clocks.hlc = e.hlc;
      return e;
    };
    const forgedRow = (device: string): EnvelopeEvent =>
      tags.length > 0 && r() < 0.5
        ? upsertEvent(device, 'tag', pick(r, tags), { name: `${FORGED} ${run}.${n}` })
        : newTagEvent(device, `${FORGED} ${run}.${n}`);
    const forgedRoles = (device: string): EnvelopeEvent[] =>
      (
        [
          [0, 'viewer'],
          [2, 'owner'],
          [3, 'owner'],
        ] as const
      ).map(([seat, role]) =>
        upsertEvent(device, 'book_membership', memberships.get(seat) as string, { role }),
      );
    const forged = (device: string) =>
      r() < 0.5 ? [forgedRow(device)] : [forgedRow(device), ...forgedRoles(device)];
    const write = (w: Parameters<typeof writeHostile>[2]) => writeHostile(hostileStore, bookId, w);
    // In her own name she announces her key as her client would, while she has written nothing.
    const ownKey = () => {
      if (hasWritten(memberOfSeat(3)) || herKeyAnnounced) return {};
      herKeyAnnounced = true;
      return { key: her.publicKey };
    };
    const head = async () => (await hostileStore.getManifest(bookId))?.manifest;
    if (a.attack === 'forged actor') {
      const device = r() < 0.5 ? herDevice : newId();
      await write({ actor: victim, deviceId: device, events: forged(device), signer: her });
    } else if (a.attack === 'forged device') {
      const device = writerIdOf(bookId, at[victimSeat] as Device) ?? newId();
      await write({ actor: victim, deviceId: device, events: forged(device) });
    } else if (a.attack === 'unsigned roles') {
      const device = newId();
      await write({ actor: victim, deviceId: device, events: forgedRoles(device) });
    } else if (a.attack === 'her key announced') {
      const device = newId();
      await write({
        actor: victim,
        deviceId: device,
        events: forged(device),
        signer: her,
        key: her.publicKey,
      });
    } else if (a.attack === 'keys') {
      const asOwner = r() < 0.5;
      await write({
        actor: asOwner ? memberOfSeat(0) : memberOfSeat(3),
        deviceId: herDevice,
        events: asOwner ? [forgedRow(herDevice)] : [],
        signer: her,
        ...(asOwner ? {} : ownKey()),
        keys: { [memberOfSeat(0)]: [her.publicKey], [memberOfSeat(2)]: [her.publicKey] },
      });
    } else if (a.attack === 'replay' || a.attack === 'reorder') {
      const m = await head();
      if (!m || m.head_seq <= m.compaction_seq) return;
      const from = Math.max(m.compaction_seq + 1, m.head_seq - a.back);
      const seqs = a.attack === 'replay' ? [from] : [m.head_seq, from];
      for (const seq of seqs) await replayEnvelope(hostileStore, bookId, seq);
    } else if (a.attack === 'snapshot' && (!MEMBERS_REWRITE_THE_MANIFEST || waiting)) {
      // Her client's own compaction, of a copy she changed past its journal.
      const karina = at[3] as Device;
      await engine(3).syncOnce();
      for (const [seat, role] of [
        [3, 'owner'],
        [0, 'viewer'],
      ] as const)
        await karina.db.run(
          sql`UPDATE "book_membership" SET "role" = ${role} WHERE "id" = ${memberships.get(seat) as string}`,
        );
      const [tag] = await liveIds(karina, 'tag', bookId);
      if (tag !== undefined)
        await karina.db.run(sql`UPDATE "tag" SET "name" = ${`${FORGED} ${run}.${n}`} WHERE "id" = ${tag}`);
      await engine(3).compactify();
    } else if (a.attack === 'far clock') {
      const far = () => Date.now() + 3 * 365 * DAY;
      const events: EnvelopeEvent[] = [newTagEvent(herDevice, `tag-far-${run}.${n}`, far)];
      if (tags.length > 0)
        events.push(upsertEvent(herDevice, 'tag', pick(r, tags), { name: `tag-far-${run}.${n}` }, far));
      await write({ actor: memberOfSeat(3), deviceId: herDevice, events, signer: her, ...ownKey() });
    }
  };
  for (const a of actions) {
    try {
      if (a.kind === 'edit' && a.book === 1 && a.device < 3)
        await randomEdit(
          mulberry32(a.seed),
          at[a.device] as Device,
          bookB,
          a.device < 2 ? ['book_membership'] : [],
        );
      else if (a.kind === 'sync' && a.book === 1 && a.device < 3) {
        if (!offline.has(a.device)) await engineB(a.device).syncOnce();
      } else if (a.kind === 'edit' && !archived.has(a.device))
        await randomEdit(
          mulberry32(a.seed),
          at[a.device] as Device,
          bookId,
          OWNER_ROWS_KEPT_ON_RESET && a.device < 2 && !waiting ? ['book_membership'] : [],
        );
      else if (a.kind === 'sync' && online(a.device)) await engine(a.device).syncOnce();
      else if (a.kind === 'offline') offline.has(a.device) ? offline.delete(a.device) : offline.add(a.device);
      else if (a.kind === 'skew') {
        offsets[a.device] = a.ms;
        fastest = Math.max(fastest, a.ms);
      } else if (a.kind === 'role' && borisIn) {
        await journal(owner, bookId, 'book_membership', memberships.get(2) as string, 'update', {
          role: a.role,
        });
      } else if (a.kind === 'remove' && borisIn) {
        await journal(owner, bookId, 'book_membership', memberships.get(2) as string, 'delete', null);
        unlistOnCloud(bookId, memberOfSeat(2));
        borisIn = false;
      } else if (a.kind === 'fresh' && online(1)) {
        // Анна's second computer is a new one: nothing of the book, no member, its own id and
        // clock. She signs in; the book comes from the service and her member from its memberships.
        const old = at[1] as Device;
        for (const book of [bookId, bookB]) {
          await purgeBookData(old.db, book, Date.now());
          await old.db.run(sql`DELETE FROM "app_setting" WHERE "key" LIKE ${`%${book}%`}`);
        }
        await old.db.run(sql`DELETE FROM "app_setting" WHERE "key" = ${SETTING_CURRENT_MEMBER_ID}`);
        offsets[1] = a.ms ?? 0;
        fastest = Math.max(fastest, offsets[1]);
        const deviceId = newId();
        at[1] = { ...old, deviceId, hlc: new HybridLogicalClock(deviceId, now(1)) };
        // The new computer stays: later runs start from it, not from the one it replaced.
        seats[1] = { ...(seats[1] as Device), deviceId };
        tabs[1] = tabOf(1);
        keptFrom[1] = '';
        await signIn(old, memberOfSeat(1));
        // A new computer, a new key: it sends nothing until the owners confirm it.
        signers[1] = await deviceSigner();
        owed.add(bookId);
        owed.add(bookB);
        await engine(1).pull();
        await engineB(1).pull();
        await confirmOwed((seat) => online(seat));
      } else if (a.kind === 'leave' && borisIn && online(2)) {
        // As the sync screen's leave does: a pass first, and no leave while changes stay unsent.
        const boris = at[2] as Device;
        await engine(2).syncOnce();
        if ((await unsentAfterLeave(boris.db, bookId, { provider: 'quorva-cloud' })) === 0) {
          await setBookLeft(boris.db, bookId, Date.now());
          unlistOnCloud(bookId, memberOfSeat(2));
          borisLeft = true;
          borisIn = false;
        }
      } else if (a.kind === 'invite' && borisLeft) {
        // He comes back under his membership, which his leave did not end.
        listOnCloud(bookId, memberOfSeat(2), 'editor');
        await setBookSyncEnabled((at[2] as Device).db, bookId, true, Date.now());
        borisLeft = false;
        borisIn = true;
        if (!offline.has(2)) await engine(2).syncOnce();
      } else if (a.kind === 'invite' && !borisIn) {
        const id = newId();
        memberships.set(2, id);
        await journal(owner, bookId, 'book_membership', id, 'insert', {
          book_id: bookId,
          member_id: memberOfSeat(2),
          role: 'editor',
          joined_at: 1_700_000_000_000,
          member_hint_email: emailOfMember(memberOfSeat(2)),
        });
        listOnCloud(bookId, memberOfSeat(2), 'editor');
        borisIn = true;
      } else if (a.kind === 'compact' && online(a.device)) await compact(a.device);
      else if (a.kind === 'take' && hostile) {
        // Карина writes first, as herself, in the id another member's device writes under, right
        // after a compaction that dropped that id's binding: an honest one, or her own copy
        // under a new manifest id. `during`: between that device's pull and its push.
        const during = a.during && online(a.target);
        if (during) {
          await newTag(mulberry32(a.seed + 1), at[a.target] as Device, bookId);
          await engine(a.target).pull();
        }
        // Her copy with clocks years ahead would wait on every device, the fresh one too.
        if (a.compactor === 3 && hostility === 'takes ids' && (!MEMBERS_REWRITE_THE_MANIFEST || waiting)) {
          await engine(3).syncOnce();
          await engine(3)
            .republishOwnCopy({ consentedHeld: 0 })
            .catch(() => {});
        } else if (a.compactor !== null && a.compactor < 3 && online(a.compactor)) {
          await engine(a.compactor).syncOnce();
          await compact(a.compactor);
        }
        const id = writerIdOf(bookId, at[a.target] as Device);
        if (id !== null) {
          const karina = at[3] as Device;
          await karina.db.run(sql`DELETE FROM "app_setting" WHERE "key" LIKE 'sync.writer.%'`);
          await newTag(mulberry32(a.seed), karina, bookId);
          await engineFor(karina, bookId, now(3), id, signers[3]).push();
        }
        if (during) await engine(a.target).push();
      } else if (a.kind === 'backup' && !archived.has(a.device))
        await (tabs[a.device] as (typeof tabs)[number]).handleCreateSnapshotNow();
      else if (a.kind === 'archive' && online(a.device)) {
        await archive(a.device);
        archived.add(a.device);
      } else if (a.kind === 'unarchive' && archived.has(a.device)) await unarchive(a.device);
      else if (a.kind === 'attack' && hostility === 'raw') await attack(a);
      else if (a.kind === 'restore') {
        // One of the devices that hold a backup, online, restores one of its backups.
        const holders: number[] = [];
        for (const [i, tab] of tabs.entries())
          if (online(i) && (await tab.files.list(bookId)).length > 0) holders.push(i);
        const device = holders[a.device % Math.max(1, holders.length)];
        if (device !== undefined) {
          const tab = tabs[device] as (typeof tabs)[number];
          const backups = await tab.files.list(bookId);
          const backup = backups[a.backup % backups.length] as (typeof backups)[number];
          const seat = `${SEATS[device]}#${device}`;
          for (const i of device < 2 ? [device] : [])
            keptFrom[i] = await newestOwnClock(at[i] as Device, bookId);
          await tab.handleRestoreSnapshot(backup.id);
          const error = tab.state.get().snapshotRestoreError;
          if (error) problems.push(`restore on ${seat}: ${error}`);
          const paused = await getBookSyncState(at[device]?.db as Db, bookId);
          if (paused !== 'paused_after_restore') problems.push(`restore on ${seat} left the book ${paused}`);
          // The sync screen's ways out: the owner's republish, anyone's take-back.
          if (a.way === 'republish' && device < 2) {
            for (const i of [0, 1]) keptFrom[i] = await newestOwnClock(at[i] as Device, bookId);
            await engine(device).republishOwnCopy({ consentedHeld: 0 });
          } else await engine(device).takeLogBookBack();
          await resumeAfterRestore(device);
          await engine(device).syncOnce();
        }
      }
    } catch {
      // A failed pass leaves the device to catch up later; a refused edit stays refused.
    }
  }
  // Quiescence: time passes until every honest clock is reached, and everyone syncs.
  const reached = fastest + 10 * MINUTE;
  for (const i of hostile ? [0, 1, 2] : [0, 1, 2, 3]) offsets[i] = reached;
  const family = [0, 1, 2, 3].filter((i) => (i !== 3 || !hostile) && (i !== 2 || !borisLeft));
  // A device still archived is compared once it unarchives; then it is archived again.
  const stillArchived = [...archived];
  for (const i of stillArchived) await unarchive(i).catch((e) => problems.push(`unarchive: ${e}`));
  await confirmOwed(() => true).catch((e) => problems.push(`keys confirmed: ${e}`));
  // A restore whose way out failed is still paused: the device takes the book back.
  for (const i of [0, 1, 2, 3])
    if ((await getBookSyncState(at[i]?.db as Db, bookId)) === 'paused_after_restore')
      await engine(i)
        .takeLogBookBack()
        .then(() => resumeAfterRestore(i))
        .catch(() => {});
  for (let round = 0; round < 4; round++) {
    for (const i of [0, 1, 2, 3].filter((i) => i !== 2 || !borisLeft))
      await engine(i)
        .syncOnce()
        .catch(() => {});
    for (const i of [0, 1, 2])
      await engineB(i)
        .syncOnce()
        .catch(() => {});
  }
  // The accepted history: what a device that starts now makes of the log.
  offsets.push(reached);
  const fresh = engineFor(
    { ...replayer, hlc: new HybridLogicalClock(replayer.deviceId, now(4)) },
    bookId,
    now(4),
  );
  await fresh.pull();
  const expected = await stateOf(replayer, bookId);
  await engineFor(
    { ...replayer, hlc: new HybridLogicalClock(replayer.deviceId, now(4)) },
    bookB,
    now(4),
  ).pull();
  const expectedB = await stateOf(replayer, bookB);
  offsets.pop();
  // Whatever it went through, Анна's second device writes as her, as the product finds her.
  const annaDb = (at[1] as Device).db;
  const writesAs = await resolveBookMember(
    annaDb,
    bookId,
    await getSetting(annaDb, SETTING_CURRENT_MEMBER_ID),
    await getCloudAccountEmail(annaDb),
  );
  if (writesAs !== memberOfSeat(1)) problems.push(`anna#1 writes as ${writesAs}`);
  for (const i of [0, 1]) {
    const db = (at[i] as Device).db;
    const inB = await resolveBookMember(
      db,
      bookB,
      await getSetting(db, SETTING_CURRENT_MEMBER_ID),
      await getCloudAccountEmail(db),
    );
    if (inB !== ANNA_IN_BORIS_BOOK) problems.push(`anna#${i} writes Борис's book as ${inB}`);
  }
  // Whatever an envelope or snapshot claimed, no role goes beyond the service's list, and no
  // forgery of hers shows, on any honest device or the one that reads the log from nothing.
  const listed = cloud.hooks.books.get(bookId)?.members ?? new Map<string, string>();
  const rank = (role: unknown) => ['viewer', 'editor', 'owner'].indexOf(String(role));
  for (const [name, d] of [
    ...family.map((i) => [`${SEATS[i]}#${i}`, seats[i] as Device] as const),
    ['the log', replayer] as const,
  ]) {
    const rows = await selectRows<{ member_id: string; role: string }>(
      d.db,
      sql`SELECT "member_id", "role" FROM "book_membership" WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
      ['member_id', 'role'],
    );
    for (const row of rows) {
      const account = nameOfAccount.has(row.member_id) ? row.member_id : accounts.get(row.member_id);
      const onList = account === undefined ? undefined : listed.get(account);
      if (onList === undefined) continue;
      if (rank(row.role) > rank(onList) || (onList === 'owner' && row.role !== 'owner'))
        problems.push(`${name}: ${row.member_id} is ${row.role}, listed ${onList}`);
    }
    if (!rows.some((row) => row.member_id === memberOfSeat(0) && row.role === 'owner'))
      problems.push(`${name}: the owner is not owner`);
    if (hostility === 'raw' && JSON.stringify(await stateOf(d, bookId)).includes(FORGED))
      problems.push(`${name} holds a forgery`);
  }
  if (problems.length > 0) throw new Error(`run ${run}: ${problems.join('; ')}`);
  for (const i of [0, 1]) {
    const lost = await ownerEditsLost(at[i] as Device, bookId, replayer, keptFrom[i]);
    if (lost.length > 0) throw new Error(`run ${run}: edits of anna#${i} lost: ${lost.join('; ')}`);
  }
  for (const i of family) {
    const diff = differences(await stateOf(seats[i] as Device, bookId), expected);
    if (diff.length > 0) throw new Error(`run ${run}: ${SEATS[i]}#${i} vs the log: ${diff.join('; ')}`);
    const [book] = await selectRows<{ archived_at: number | null }>(
      (at[i] as Device).db,
      sql`SELECT "archived_at" FROM "book" WHERE "id" = ${bookId}`,
      ['archived_at'],
    );
    if (book?.archived_at != null) throw new Error(`run ${run}: ${SEATS[i]}#${i} holds the book archived`);
  }
  // His book: his edits and hers there hold, and each of its devices is what the log makes.
  for (const i of [0, 1, 2]) {
    const lost = await ownerEditsLost(at[i] as Device, bookB, replayer);
    if (lost.length > 0)
      throw new Error(`run ${run}: edits of ${SEATS[i]}#${i} in Борис's book lost: ${lost.join('; ')}`);
    const diff = differences(await stateOf(at[i] as Device, bookB), expectedB);
    if (diff.length > 0)
      throw new Error(`run ${run}: ${SEATS[i]}#${i} vs the log of Борис's book: ${diff.join('; ')}`);
  }
  for (const i of stillArchived) await screenOf(i).handleArchiveBook(bookId);
}

test(`members who change roles, leave, come back and run wrong clocks converge (seed ${MODEL_SEED}, ${MODEL_RUNS} runs)`, async () => {
  console.log(
    `[sync model] seed=${MODEL_SEED} runs=${MODEL_RUNS} (QUORVA_SYNC_SEED / QUORVA_SYNC_RUNS to repeat)`,
  );
  await fc.assert(
    fc.asyncProperty(
      fc.array(actionArb, { maxLength: MODEL_STEPS, size: 'max' }),
      fc.constantFrom('no' as const, 'far' as const, 'takes ids' as const),
      (actions, hostility) => runModel(actions, hostility),
    ),
    { numRuns: MODEL_RUNS + MODEL_EXAMPLES.length, seed: MODEL_SEED, examples: [...MODEL_EXAMPLES] },
  );
}, 3_600_000);

const HOSTILE_RUNS = Number(process.env.QUORVA_SYNC_RUNS ?? 4);
const HOSTILE_SEED = Number(process.env.QUORVA_SYNC_SEED ?? 6_511);
const attackArb: fc.Arbitrary<Action> = fc.record({
  kind: fc.constant('attack' as const),
  attack: fc.constantFrom(...ATTACKS),
  seed: fc.nat(),
  back: fc.nat(6),
});

test(`a member who writes raw envelopes with her own token changes nothing the honest devices decide (seed ${HOSTILE_SEED}, ${HOSTILE_RUNS} runs)`, async () => {
  console.log(
    `[sync model, hostile] seed=${HOSTILE_SEED} runs=${HOSTILE_RUNS} (QUORVA_SYNC_SEED / QUORVA_SYNC_RUNS to repeat)`,
  );
  await fc.assert(
    fc.asyncProperty(
      fc.array(fc.oneof({ weight: 3, arbitrary: actionArb }, { weight: 2, arbitrary: attackArb }), {
        maxLength: MODEL_STEPS,
        size: 'max',
      }),
      (actions) => runModel(actions, 'raw'),
    ),
    { numRuns: HOSTILE_RUNS, seed: HOSTILE_SEED },
  );
}, 3_600_000);

// Карина republishes her own copy: the devices that read the owner's keys refuse it and read no
// further, the one that starts now takes it. Only the service refusing her rewrite closes it.
test.fails("a member's own copy written over the book's manifest leaves every honest device and a new one with one book", async () => {
  await runModel([{ kind: 'take', target: 0, seed: 0, compactor: 3, during: false }], 'takes ids', {
    waiting: true,
  });
}, 120_000);

// The owner's other computer compacts, then Карина forges in another's name: a device that starts
// from the snapshot takes the keys bound below it from the owner's statement and refuses it too.
test("a device that starts from the owner's snapshot refuses a forgery above it as the others do", async () => {
  await runModel(
    [
      { kind: 'take', target: 0, seed: 0, compactor: 1, during: false },
      { kind: 'attack', attack: 'forged actor', seed: 0, back: 0 },
    ],
    'raw',
    { waiting: true },
  );
}, 120_000);

// Анна's other computer names her on her row and compacts: the device that starts now shows it,
// her first device, reset from that snapshot, kept her row as it held it.
test.fails("a hint the owner's other computer wrote on her row and compacted shows on every device", async () => {
  await runModel(
    [
      { kind: 'edit', device: 1, seed: 405_784_034, book: 0 },
      { kind: 'sync', device: 1 },
      { kind: 'compact', device: 1 },
    ],
    'no',
    { waiting: true },
  );
}, 120_000);

// Seed 8085 at 60 actions, shrunk. Анна's new computer, its key confirmed, restores its backup and
// republishes; Карина pushes as herself under the id of Анна's first device: every device but the
// new one and a device that starts now then refuses the snapshot ("not the one the owner vouches
// for") and reads no further.
test.fails("a push under another's device id after the owner's new computer republishes leaves every honest device reading the book", async () => {
  await runModel(
    [
      { kind: 'fresh' },
      { kind: 'backup', device: 1 },
      { kind: 'restore', device: 0, backup: 0, way: 'republish' },
      { kind: 'take', target: 0, seed: 0, compactor: null, during: false },
    ],
    'raw',
  );
}, 120_000);

// Seed 8141 at 60 actions, shrunk. Карина takes the id of Анна's first device between its pull and
// push, then writes her own rows clocked years ahead; Анна's next edit on that device is missing
// from what a device that starts now makes of the log (an older clock holds the field there).
test.fails("the owner's edit after a hostile member's far-ahead envelope under her device's taken id holds everywhere", async () => {
  await runModel(
    [
      { kind: 'take', target: 0, seed: 0, compactor: null, during: true },
      { kind: 'attack', attack: 'far clock', seed: 224_411_676, back: 0 },
      { kind: 'edit', device: 0, seed: 1_102_248_423, book: 0 },
    ],
    'raw',
  );
}, 120_000);

// Her new computer's clock two days slow: every envelope of the log waits, so it knows no member
// and pushed her edit as none, which every other device skipped; it now waits for her member.
test("a second computer signed in with its clock two days slow keeps its owner's edit", async () => {
  await runModel(
    [
      { kind: 'fresh', ms: -166_274_593 },
      { kind: 'edit', device: 1, seed: 375_235_617 },
      { kind: 'sync', device: 1 },
    ],
    'no',
  );
}, 120_000);

// The owner makes Борис a viewer, then restores a backup from before it and gives it to everyone:
// the restore put back his old role under the clock of her change, so her change, still to go out,
// lost to it in her copy and on every device, while the log made him a viewer; her device alone
// took his later counterparty.
test("a role change after the backup still holds on the owner's device once she gives her restored copy to everyone", async () => {
  await runModel(
    [
      { kind: 'backup', device: 0 },
      { kind: 'role', role: 'viewer' },
      { kind: 'edit', device: 2, seed: 0 },
      { kind: 'restore', device: 0, backup: 0, way: 'republish' },
    ],
    'no',
  );
}, 120_000);

// Борис, removed, takes the family's book back after the owner gave her copy to everyone: his
// book read afresh holds no row of him, so his device finds no member of its own. The service no
// longer lists his account: his edit is refused as a removed member's and shown, not kept unsent.
test('a removed member who takes the book back has his later edit refused, not kept unsent', async () => {
  await runModel(
    [
      { kind: 'remove' },
      { kind: 'backup', device: 0 },
      { kind: 'backup', device: 2 },
      { kind: 'restore', device: 0, backup: 0, way: 'republish' },
      { kind: 'restore', device: 1, backup: 0, way: 'take back' },
      { kind: 'edit', device: 2, seed: 0 },
    ],
    'no',
  );
}, 120_000);

// The owner changes Борис's role and compacts; he leaves, so the service lists him no more. Her
// second device, reset to her snapshot, kept the role it held (the list no longer vouched for the
// snapshot's row), while a device starting from the snapshot takes the snapshot's.
test.each([
  { change: 'a demotion', roles: ['viewer'] as const },
  { change: 'a demotion undone', roles: ['viewer', 'editor'] as const },
])(
  '$change in the snapshot holds on a device reset to it after the member left',
  async ({ roles }) => {
    // Undone: her second device read the demotion, not the raise that undid it.
    const steps = roles.flatMap((role, i): Action[] => [
      { kind: 'role', role },
      { kind: 'sync', device: 0 },
      ...(i === 0 ? [{ kind: 'sync' as const, device: 1 }] : []),
    ]);
    await runModel([...steps, { kind: 'compact', device: 0 }, { kind: 'leave' }], 'no');
  },
  120_000,
);
