// The restore the host reads and writes itself must write exactly what the page's restore of the
// same file writes, and leave to the page every file it is not sure of, so the user sees the
// page's errors. Each case is restored both ways from the same starting book.
import type { Store } from '@data/store';
import { freshStore } from '@data/testing';
import {
  type DataFormatDocument,
  exportBookDocument,
  restoreBookBackupOnHost,
  restoreBookSnapshot,
} from '@format/index';
import { type ArrayName, LAYOUTS } from '@format/layouts';
import { buildFullBook, dumpTables, type FullBook, searchBesideScan } from '@format/testing';
import * as fs from '@host/fs';
import * as path from '@host/path';
import { testScript } from '@host/testing';
import type { Db, WriteContext } from '@repositories/statements';
import { contexts, rows } from '@repositories/testing';
import { sql } from 'drizzle-orm';
import fc from 'fast-check';
import { gzipSync, zipSync } from 'fflate';
import { beforeEach, describe, expect, it } from 'vitest';
import { type BackupState, createBackupActions, initialBackupState } from './actions';
import { LocalSnapshotStore } from './store';

const meta = { deviceId: 'device-test', appName: 'квор.ва Desktop', appVersion: '1.0.3' };
const encoder = new TextEncoder();

let store: Store;
let db: Db;
let book: FullBook;
let pristine: Uint8Array;
let doc: DataFormatDocument;
let stamp: WriteContext;
const { ctx } = contexts('device-host-restore', 'member-1');

const backupName = (n: number) =>
  `00000000-0000-4000-8000-000000000000__${String(1_750_000_000_000 + n).padStart(13, '0')}__manual.snap.enc`;

async function backupFile(bytes: Uint8Array, name = backupName(0)): Promise<string> {
  const folder = await path.join(await path.appLocalDataDir(), 'snapshots');
  await fs.mkdir(folder, { recursive: true });
  const file = await path.join(folder, name);
  await fs.writeFile(file, bytes);
  return file;
}

const gz = (text: string) => gzipSync(encoder.encode(text));

beforeEach(async () => {
  store = await freshStore();
  db = store.db;
  book = await buildFullBook(db, ctx);
  doc = (await exportBookDocument(db, { bookId: book.bookId, meta })).snapshot;
  pristine = gz(JSON.stringify(doc));
  stamp = ctx();
});

/** Both restores of one file, each from the book as the pristine backup leaves it. */
async function bothWays(bytes: Uint8Array) {
  const reset = () => restoreBookSnapshot(db, pristine, { bookId: book.bookId, ctx: stamp });
  await reset();
  const before = await dumpTables(db);
  const file = await backupFile(bytes);
  // A failure at the commit (a reference to a row that is not there) is the page's own failure
  // of the same statements, so the host answers it as the page would meet it.
  const host = await restoreBookBackupOnHost(db, file, { bookId: book.bookId, ctx: stamp }).catch(
    (e: unknown) => ({ error: String((e as Error).message) }),
  );
  const afterHost = await dumpTables(db);
  await reset();
  const page = await restoreBookSnapshot(db, bytes, { bookId: book.bookId, ctx: stamp }).then(
    (r) => ({ rows: r.rowsInserted }),
    (e: unknown) => ({ error: String((e as Error).message) }),
  );
  const afterPage = await dumpTables(db);
  return { host, page, before, afterHost, afterPage };
}

describe('a restore the host reads', () => {
  it('writes every table as the page does, restores the backed-up book, and search answers as the scan', async () => {
    const texts = ['Кофе в СТАРБАКС', 'ЁЛКА и ёлка', 'Їжак КОФЕ', '50% _скидка_', 'кофейня у дома', null];
    doc.transactions.forEach((t, i) => {
      const text = texts[i % texts.length];
      if (text === null) delete t.description;
      else t.description = text;
    });
    const bytes = gz(JSON.stringify(doc));
    // The book as backed up: what both restores must give back (stamps aside).
    await restoreBookSnapshot(db, bytes, { bookId: book.bookId, ctx: stamp });
    const backedUp = await dumpTables(db);
    const { host, page, afterHost, afterPage } = await bothWays(bytes);
    expect(host).toEqual({ tablesWiped: 20, rowsInserted: (page as { rows: number }).rows });
    expect(afterHost).toEqual(afterPage);
    expect(afterHost).toEqual(backedUp);
    // Once more over itself, as a second restore of the same backup runs.
    await restoreBookBackupOnHost(db, await backupFile(bytes), { bookId: book.bookId, ctx: stamp });
    expect(await dumpTables(db)).toEqual(backedUp);
    await testScript(
      `INSERT INTO "transaction_search" ("transaction_search", rank) VALUES ('integrity-check', 1)`,
    );
    for (const { word, listed, scanned } of await searchBesideScan(db, book.bookId))
      expect(listed, word).toEqual(scanned);
  });

  // Mutations of the document's text: a value set (as JSON text, so values JSON.stringify cannot
  // write are reachable), a field left out, a name written with an escape, a name given twice, a
  // string spelled in escapes, the head's members and the document's arrays set or given twice, a
  // byte-order mark, blanks.
  type Mutation =
    | { kind: 'set'; array: string; row: number; field: string; value: string }
    | { kind: 'drop' | 'escapeName' | 'escapeValue'; array: string; row: number; field: string }
    | { kind: 'twice'; array: string; row: number; field: string; value: string; last: boolean }
    | { kind: 'array'; array: string; value: string }
    | { kind: 'head'; field: string; value: string }
    | { kind: 'twiceTop'; field: string; value: string; last: boolean }
    | { kind: 'bom' }
    | { kind: 'blanks' };
  const VALUES = [
    'null',
    '""',
    '"x"',
    '0',
    '-0',
    '1',
    '1.0',
    '1e2',
    '2.5',
    '-7',
    '9007199254740993',
    '1e400',
    '1e21',
    'true',
    'false',
    '[]',
    '{}',
    '"2024-02-30T00:00:00.000Z"',
    '"2024-03-15T10:00:00Z"',
    '"2024-03-15T10:00:00.000Z"',
    '"0000-01-01T00:00:00.000Z"',
    '"2024-03-15T24:00:00.000Z"',
    '"missing-row"',
    '"A\\u0000B"',
    '"\\ud83d\\ude00 \\"q\\" \\\\ \\n"',
    '"\\ud800"',
    '{"b":1,"2":0,"a":{"c":[1,0.1,1e21,1e-7,-0,"\\u0001"]}}',
    '{"a":1,"a":2}',
    '{"x":1e400}',
    `${'['.repeat(130)}${']'.repeat(130)}`,
    `{"deep":${'['.repeat(100)}${']'.repeat(100)}}`,
  ];
  const HEAD_VALUES = [
    'null',
    '"quorva"',
    '"Quorva"',
    '"\\u0071uorva"',
    '"1"',
    '"1.0"',
    '"1.2.3"',
    '"1."',
    '"1..0"',
    '"10"',
    '"2.0"',
    '"1.0a"',
    '""',
    '1',
    '[]',
  ];
  const ARRAYS = [
    'books',
    'currencies',
    'members',
    'book_memberships',
    'accounts',
    'categories',
    'counterparties',
    'transactions',
    'transaction_splits',
    'transaction_tags',
    'transfer_links',
    'cross_book_transfer_links',
    'attachments',
    'budgets',
    'budget_categories',
    'cashback_rules',
    'recurring_transactions',
    'import_batches',
    'import_records',
    'planned_transaction_links',
  ];
  const FIELDS = [
    'id',
    'book_id',
    'account_id',
    'category_id',
    'parent_id',
    'transaction_id',
    'tag_id',
    'kind',
    'amount_minor',
    'occurred_at',
    'created_at',
    'expected_at',
    'description',
    'attributes',
    'template',
    'schedule',
    'is_pending',
    'is_custom',
    'notify',
    'vat_enabled',
    'main_account_id',
    'sha256',
    'storage_uri',
    'source_book_id',
    'pct',
    'status',
  ];
  // A field of the row's layout by its place ("#3"), and a value naming a row of the document
  // ("@12"), so references to rows of the book, of another book and of none are all reached.
  const REFERENCES = [
    'account_id',
    'transfer_link_id',
    'tag_id',
    'category_id',
    'counterparty_id',
    'actual_transaction_id',
    'planned_transaction_id',
    'transaction_id',
    'budget_id',
    'import_batch_id',
    'recurring_source_id',
    'group_id',
    'parent_id',
    'source_transaction_id',
    'target_transaction_id',
    'target_book_id',
  ];
  const field = fc.oneof(
    fc.constantFrom(...FIELDS),
    fc.constantFrom(...REFERENCES),
    fc.nat(40).map((n) => `#${n}`),
  );
  const value = fc.oneof(
    fc.constantFrom(...VALUES),
    fc.nat(1000).map((n) => `@${n}`),
  );
  const mutation: fc.Arbitrary<Mutation> = fc.oneof(
    fc.record({
      kind: fc.constant('set' as const),
      array: fc.constantFrom(...ARRAYS),
      row: fc.nat(3),
      field,
      value,
    }),
    fc.record({
      kind: fc.constantFrom('drop' as const, 'escapeName' as const, 'escapeValue' as const),
      array: fc.constantFrom(...ARRAYS),
      row: fc.nat(3),
      field,
    }),
    fc.record({
      kind: fc.constant('twice' as const),
      array: fc.constantFrom(...ARRAYS),
      row: fc.nat(3),
      field,
      value,
      last: fc.boolean(),
    }),
    fc.record({
      kind: fc.constant('array' as const),
      array: fc.constantFrom(...ARRAYS),
      value: fc.constantFrom('null', '[]', '{}', '"x"', '[1]', '[null]'),
    }),
    fc.record({
      kind: fc.constant('head' as const),
      field: fc.constantFrom('format', 'format_version', 'exported_at', 'extra'),
      value: fc.constantFrom(...HEAD_VALUES),
    }),
    fc.record({
      kind: fc.constant('twiceTop' as const),
      field: fc.constantFrom('format', 'format_version', ...ARRAYS),
      value: fc.constantFrom(...HEAD_VALUES, '[]', '[{}]', '{}'),
      last: fc.boolean(),
    }),
    fc.constant({ kind: 'bom' as const }),
    fc.constant({ kind: 'blanks' as const }),
  );
  const escaped = (s: string) =>
    `"${[...s].map((c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`).join('')}"`;

  /**
   * The document's text with the mutations, rows written by hand where one applies, and whether
   * each mutation only spells the same document otherwise (as the page reads it).
   */
  function mutatedText(mutations: readonly Mutation[]): { text: string; plain: boolean } {
    // A blank, a byte-order mark, an escaped string, and a name given first whose later value wins.
    let plain = true;
    const at = (m: { array: string; row: number }) => {
      const list = (doc as unknown as Record<string, unknown[]>)[m.array] ?? [];
      return list.length === 0 ? -1 : m.row % list.length;
    };
    const ids = [book.bookId, book.otherBookId];
    for (const list of Object.values(doc)) {
      if (Array.isArray(list)) for (const r of list) if (typeof r.id === 'string') ids.push(r.id);
    }
    const valueText = (v: string) =>
      v.startsWith('@') ? JSON.stringify(ids[Number(v.slice(1)) % ids.length]) : v;
    const fieldName = (array: string, f: string) => {
      if (!f.startsWith('#')) return f;
      const layout = LAYOUTS[array as ArrayName];
      return layout[Number(f.slice(1)) % layout.length]?.f ?? 'id';
    };
    const marked = structuredClone(doc) as unknown as Record<string, unknown>;
    for (const [name, list] of Object.entries(marked)) {
      if (!Array.isArray(list)) continue;
      marked[name] = list.map((_, i) => `@@${name}:${i}@@`);
    }
    for (const m of mutations) {
      if (m.kind === 'array') marked[m.array] = `@@array:${m.array}@@`;
      if (m.kind === 'head') marked[m.field] = `@@array:${m.field}@@`;
    }
    let text = JSON.stringify(marked);
    text = text.replace(/"@@array:(\w+)@@"/g, (_, name: string) => {
      const m = mutations
        .filter((x) => (x.kind === 'array' && x.array === name) || (x.kind === 'head' && x.field === name))
        .at(-1);
      return m && m.kind === 'array' ? m.value : m && m.kind === 'head' ? m.value : 'null';
    });
    // A member of the document given twice: JSON.parse keeps the last.
    for (const m of mutations) {
      if (['set', 'drop', 'escapeName', 'array', 'head'].includes(m.kind)) plain = false;
      if (m.kind !== 'twiceTop') continue;
      if (m.last || !(m.field in marked)) plain = false;
      const member = `${JSON.stringify(m.field)}:${m.value}`;
      text = m.last ? `${text.slice(0, -1)},${member}}` : `{${member},${text.slice(1)}`;
    }
    text = text.replace(/"@@(\w+):(\d+)@@"/g, (_, name: string, index: string) => {
      const row =
        ((doc as unknown as Record<string, Record<string, unknown>[]>)[name] ?? [])[Number(index)] ?? {};
      const entries: [string, string][] = Object.entries(row).map(([k, v]) => [
        JSON.stringify(k),
        JSON.stringify(v),
      ]);
      for (const m of mutations) {
        if (m.kind === 'bom' || m.kind === 'blanks' || m.kind === 'array') continue;
        if (m.kind === 'head' || m.kind === 'twiceTop') continue;
        if (m.array !== name || at(m) !== Number(index)) continue;
        const named = fieldName(m.array, m.field);
        const key = JSON.stringify(named);
        const i = entries.findIndex(([k]) => k === key);
        if (m.kind === 'set') {
          if (i >= 0) entries[i] = [key, valueText(m.value)];
          else entries.push([key, valueText(m.value)]);
        } else if (m.kind === 'drop' && i >= 0) {
          entries.splice(i, 1);
        } else if (m.kind === 'escapeName' && i >= 0) {
          entries[i] = [escaped(named), entries[i]?.[1] ?? 'null'];
        } else if (m.kind === 'escapeValue' && i >= 0) {
          const v = JSON.parse(entries[i]?.[1] ?? 'null') as unknown;
          if (typeof v === 'string') entries[i] = [key, escaped(v)];
        } else if (m.kind === 'twice') {
          if (m.last || i < 0 || m.value.startsWith('[[')) plain = false;
          if (m.last) entries.push([key, valueText(m.value)]);
          else entries.unshift([key, valueText(m.value)]);
        }
      }
      return `{${entries.map(([k, v]) => `${k}:${v}`).join(',')}}`;
    });
    if (mutations.some((m) => m.kind === 'blanks'))
      text = text.replace(/"(?:[^"\\]|\\.)*"|[,:[\]{}]/g, (t) => (t.length === 1 ? ` ${t}\n\t` : t));
    if (mutations.some((m) => m.kind === 'bom')) text = `\ufeff${text}`;
    return { text, plain };
  }

  it('writes what the page writes, or leaves the file to the page with nothing written', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(mutation, { minLength: 1, maxLength: 3 }), async (mutations) => {
        const { text, plain } = mutatedText(mutations);
        const { host, page, before, afterHost, afterPage } = await bothWays(gz(text));
        if (host === null || 'error' in host) {
          expect(afterHost).toEqual(before);
          if (host) expect(page).toEqual(host);
        } else {
          expect(page).toEqual({ rows: host.rowsInserted });
          expect(afterHost).toEqual(afterPage);
        }
        // Spellings the page reads as the plain document are read by the host too.
        if (plain) expect(host).not.toBeNull();
      }),
      {
        numRuns: Number(process.env.QUORVA_FUZZ_RUNS ?? 120),
        seed: Number(process.env.QUORVA_FUZZ_SEED ?? 5252),
      },
    );
  }, 300_000);
});

describe('the authors of a restored book', () => {
  // The backup carries no author: a member's restore must not take over the family's rows.
  it('keep each row the author it had here, through the host and the page', async () => {
    const [kino, early] = doc.transactions.map((t) => t.id);
    const account = doc.accounts[0]?.id;
    const authorsHere = async () =>
      Object.fromEntries(
        (
          await rows<{ id: string; actor: string | null }>(
            db,
            sql`SELECT "id", "actor_member_id" FROM "transaction" WHERE "id" IN (${kino}, ${early})
                UNION ALL SELECT "id", "actor_member_id" FROM "account" WHERE "id" = ${account}
                UNION ALL SELECT 'others', group_concat(DISTINCT "actor_member_id") FROM "transaction"
                  WHERE "book_id" = ${book.bookId} AND "id" NOT IN (${kino}, ${early})`,
            ['id', 'actor'],
          )
        ).map((r) => [r.id, r.actor]),
      );
    const expected = {
      [kino as string]: 'member-boris',
      [early as string]: null,
      [account as string]: 'member-boris',
      others: 'member-1',
    };
    for (const way of ['host', 'page'] as const) {
      await db.run(sql`UPDATE "transaction" SET "actor_member_id" = 'member-boris' WHERE "id" = ${kino}`);
      await db.run(sql`UPDATE "transaction" SET "actor_member_id" = NULL WHERE "id" = ${early}`);
      await db.run(sql`UPDATE "account" SET "actor_member_id" = 'member-boris' WHERE "id" = ${account}`);
      if (way === 'host') {
        expect(
          await restoreBookBackupOnHost(db, await backupFile(pristine), { bookId: book.bookId, ctx: stamp }),
        ).not.toBeNull();
      } else {
        await restoreBookSnapshot(db, pristine, { bookId: book.bookId, ctx: stamp });
      }
      expect(await authorsHere(), way).toEqual(expected);
    }
  });
});

describe('restoring a backup in the settings screen', () => {
  let state: BackupState;
  const deps = (): Parameters<typeof createBackupActions>[0] => ({
    db,
    deviceId: store.deviceId,
    appVersion: async () => '1.0.3',
    files: new LocalSnapshotStore(),
    openBookId: () => book.bookId,
    retainDays: async () => 30,
    setState: (patch) => {
      state = { ...state, ...(typeof patch === 'function' ? patch(state) : patch) };
    },
    ctx: () => store.ctx(),
    banner: () => {},
    humanize: (error, action) => `Не удалось ${action}: ${(error as Error).message}`,
    afterRestore: async () => {},
    later: () => {},
    warn: () => {},
  });
  const actions = () => createBackupActions(deps());

  it('shows the page’s errors for documents the host leaves to it, and the book stays as it was', async () => {
    const other = { ...doc.books[0], id: book.otherBookId };
    // The page's refusals of the file, each told by its kind (a failure of the host's own would
    // read as the general text of the action).
    const damaged = /^Бэкап повреждён: в нём есть недопустимые данные\./;
    const unreadable = /^Файл бэкапа повреждён или это не бэкап приложения/;
    const cases: [string, Uint8Array, RegExp][] = [
      [
        'a document naming another book',
        gz(JSON.stringify({ ...doc, books: [other] })),
        /^В этом файле — бэкап другой книги/,
      ],
      [
        'an operation whose id is no text',
        gz(
          JSON.stringify({ ...doc, transactions: doc.transactions.map((t, i) => (i ? t : { ...t, id: 7 })) }),
        ),
        damaged,
      ],
      [
        'an amount past a double',
        gz(JSON.stringify(doc).replace(/"amount_minor":-?\d+/, '"amount_minor":1e400')),
        damaged,
      ],
      ['a container cut short', gz(JSON.stringify(doc)).slice(0, 200), unreadable],
      ['a ZIP without the document', zipSync({ 'other.json': encoder.encode('{}') }), unreadable],
    ];
    for (const [what, bytes, error] of cases) {
      state = initialBackupState();
      const name = backupName(cases.findIndex(([w]) => w === what) + 1);
      await backupFile(bytes, name);
      const before = await dumpTables(db);
      await actions().handleRestoreSnapshot(name);
      expect(state.snapshotRestoreError, what).toMatch(error);
      expect(await dumpTables(db), what).toEqual(before);
    }
  });

  it('restores a ZIP and JSON nested deeper than the host reads through the page', async () => {
    const deep = `${'['.repeat(200)}${']'.repeat(200)}`;
    const marked = structuredClone(doc);
    (marked.transactions[0] as Record<string, unknown>).attributes = { deep: '@@deep@@' };
    const text = JSON.stringify(marked).replace('"@@deep@@"', deep);
    const deepOnes = () =>
      rows<{ a: string }>(
        db,
        sql`SELECT "attributes" AS "a" FROM "transaction" WHERE "attributes" LIKE '{"deep"%'`,
        ['a'],
      );
    for (const [bytes, deepAfter] of [
      [gz(text), 1],
      [zipSync({ 'data.json': encoder.encode(JSON.stringify(doc)) }), 0],
    ] as const) {
      state = initialBackupState();
      expect(
        await restoreBookBackupOnHost(db, await backupFile(bytes), { bookId: book.bookId, ctx: stamp }),
      ).toBeNull();
      await actions().handleRestoreSnapshot(backupName(0));
      expect(state.snapshotRestoreError).toBeNull();
      expect(await deepOnes()).toHaveLength(deepAfter);
    }
  });

  it('moves the bar past "apply" as the host writes the rows of a large backup', async () => {
    const [first] = doc.transactions;
    const many = {
      ...doc,
      transactions: [
        ...doc.transactions,
        ...Array.from({ length: 3000 }, (_, i) => ({
          ...first,
          id: `7a000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
          transfer_link_id: null,
          import_batch_id: null,
        })),
      ],
    };
    await backupFile(gz(JSON.stringify(many)));
    state = initialBackupState();
    const seen: number[] = [];
    const recording = createBackupActions({
      ...deps(),
      setState: (patch) => {
        state = { ...state, ...(typeof patch === 'function' ? patch(state) : patch) };
        if (state.restoreProgress?.stageKey === 'apply') seen.push(state.restoreProgress.progress);
      },
    });
    await recording.handleRestoreSnapshot(backupName(0));
    expect(state.snapshotRestoreError).toBeNull();
    const moving = seen.filter((p) => p > 0.25 && p < 0.65);
    // The host reports about a hundred times over the rows, each further on.
    expect(moving.length).toBeGreaterThan(50);
    expect(moving.every((p, i) => i === 0 || p > (moving[i - 1] as number))).toBe(true);
  });

  it('reads no file outside the backups’ folder', async () => {
    const elsewhere = await path.join(await path.appLocalDataDir(), 'elsewhere.snap.enc');
    await fs.writeFile(elsewhere, pristine);
    for (const [file, error] of [
      ['/etc/passwd', /^path not allowed: \/etc\/passwd is outside the application's folders/],
      [elsewhere, /is neither a backup nor a file the user picked$/],
      [
        `${await path.join(await path.appLocalDataDir(), 'snapshots')}/../elsewhere.snap.enc`,
        /is neither a backup/,
      ],
    ] as const) {
      await expect(restoreBookBackupOnHost(db, file, { bookId: book.bookId, ctx: stamp })).rejects.toThrow(
        error,
      );
    }
  });
});
