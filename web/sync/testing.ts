// Test helpers of sync: several devices in one test process, each with its own database in its
// own headless host, and a small snapshot codec standing in for the book data format.

import type { SnapshotListEntry } from '@base/backup-names';
import { openDatabase, type QueryDb } from '@data/adapter';
import { HybridLogicalClock } from '@data/hlc';
import { schema } from '@data/schema';
import type { ReadyStore, WriteContext } from '@data/store';
import type { SnapshotFiles } from '@exchange/backup/store';
import { type HeadlessHost, startHeadlessHost } from '@host/headless';
import { type HostTransport, setTransport } from '@host/transport';
import type { CloudConnection } from '@repositories/change-journal';
import { getBatchExecutor } from '@repositories/change-journal';
import { ident, list, selectRows } from '@repositories/statements';
import { rootBackups } from '@shell/actions/backups';
import { type BooksHost, bookActions } from '@shell/actions/books';
import { createAppStore } from '@shell/state';
import { getTableColumns, sql } from 'drizzle-orm';
import { SQLiteAsyncDialect, type SQLiteTable } from 'drizzle-orm/sqlite-core';
import { v7 as uuidv7 } from 'uuid';
import type { CloudSync } from './cloud/orchestrator';
import type { SnapshotCodec } from './contracts';

export interface Device {
  name: string;
  deviceId: string;
  db: QueryDb;
  hlc: HybridLogicalClock;
  host: HeadlessHost;
}

const CONNECTION = 'sqlite:quorva.sqlite';

/** Routes every host command to the device its database name points at. */
class DeviceRouter implements HostTransport {
  readonly hosts = new Map<string, HeadlessHost>();
  /** A batch in parts is named by its handle alone: each one here stands for a host's own. */
  private readonly batches = new Map<number, { host: HeadlessHost; handle: unknown }>();
  private nextBatch = 1;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const begins = cmd === 'plugin:sql|batch_begin' || cmd === 'plugin:sql|restore_begin';
    if (cmd.startsWith('plugin:sql|batch_') && !begins) {
      const batch = this.batches.get(Number(args.handle));
      if (!batch) return Promise.reject(new Error(`no batch ${String(args.handle)}`));
      if (cmd !== 'plugin:sql|batch_run') this.batches.delete(Number(args.handle));
      return batch.host.invoke(cmd, { ...args, handle: batch.handle });
    }
    if (begins) {
      const host = this.hosts.get(String(args.db));
      if (!host) return Promise.reject(new Error(`no device ${String(args.db)}`));
      return host.invoke(cmd, { ...args, db: CONNECTION }).then((handle) => {
        const own = this.nextBatch++;
        this.batches.set(own, { host, handle });
        return own;
      });
    }
    const name = typeof args.db === 'string' ? args.db : null;
    if (name === null) {
      return Promise.all([...this.hosts.values()].map((h) => h.invoke(cmd, args))).then((r) => r[0] ?? null);
    }
    const host = this.hosts.get(name);
    if (!host) return Promise.reject(new Error(`no device ${name}`));
    return host
      .invoke(cmd, { ...args, db: CONNECTION })
      .then((answer) => (cmd === 'plugin:sql|load' ? name : answer));
  }
  subscribe(): () => void {
    return () => {};
  }
}

let router: DeviceRouter | null = null;

export async function startDevices(names: readonly string[], now?: () => number): Promise<Device[]> {
  router = new DeviceRouter();
  setTransport(router);
  const devices: Device[] = [];
  for (const name of names) {
    const host = startHeadlessHost();
    router.hosts.set(name, host);
    const { db } = await openDatabase(name);
    const deviceId = uuidv7();
    devices.push({ name, deviceId, db, hlc: new HybridLogicalClock(deviceId, now), host });
  }
  return devices;
}

/** One more device beside those started, with a database of its own. */
export async function addDevice(name: string, now?: () => number): Promise<Device> {
  if (!router) throw new Error('startDevices first');
  const host = startHeadlessHost();
  router.hosts.set(name, host);
  const { db } = await openDatabase(name);
  const deviceId = uuidv7();
  return { name, deviceId, db, hlc: new HybridLogicalClock(deviceId, now), host };
}

export async function stopDevices(): Promise<void> {
  const r = router;
  router = null;
  setTransport(null);
  if (r) await Promise.all([...r.hosts.values()].map((h) => h.stop()));
}

// ---- backups

/** Backups kept in memory: the tab's own handlers, over a device's database. */
export function memoryFiles(): SnapshotFiles {
  const files = new Map<string, { entry: SnapshotListEntry; blob: Uint8Array }>();
  return {
    list: async (bookId) =>
      [...files.values()].map((f) => f.entry).filter((e) => bookId === undefined || e.bookId === bookId),
    read: async (id) => {
      const f = files.get(id);
      if (!f) throw new Error(`no backup ${id}`);
      return f.blob;
    },
    write: async ({ bookId, kind, blob, now }) => {
      const createdAt = now ?? Date.now();
      const entry = {
        id: `${bookId}-${createdAt}-${kind}`,
        bookId,
        kind,
        createdAt,
        byteSize: blob.byteLength,
      };
      files.set(entry.id, { entry, blob });
      return entry;
    },
    delete: async (id) => {
      files.delete(id);
    },
    totalBytes: async () => 0,
  };
}

/** The backups tab of a device with `book` open, as the user's clicks reach it. */
export function backupsTab(d: Device, book: { id: string }, ctx: () => WriteContext) {
  const state = createAppStore();
  const files = memoryFiles();
  const store = {
    db: d.db,
    deviceId: d.deviceId,
    book,
    ctx,
  } as unknown as ReadyStore;
  const tab = rootBackups(
    {
      state,
      store: () => store,
      refreshAll: async () => {},
      notifyDataChanged: () => {},
      showBanner: () => {},
    },
    files,
  );
  return Object.assign(tab, { files, state });
}

/**
 * The books screen of a device signed in to the cloud at `apiBase` with `accessToken`, another
 * book open (`openBookId`): its archive and restore from the archive, as the user's clicks reach
 * them. Passes it asks for are left to the caller.
 */
export function booksScreen(
  d: Device,
  openBookId: string,
  cloud: { apiBase: string; accessToken: string },
  ctx: () => WriteContext,
) {
  const state = createAppStore();
  const connection: CloudConnection = {
    provider: 'quorva-cloud',
    config: { apiBase: cloud.apiBase, accessToken: cloud.accessToken },
    connectedAt: 0,
  };
  state.set({ cloudConnection: connection });
  const store = { db: d.db, deviceId: d.deviceId, book: { id: openBookId }, ctx } as unknown as ReadyStore;
  const cloudSync = {
    ensureCloudSession: async () => ({ accessToken: cloud.accessToken, apiBase: cloud.apiBase }),
    runSync: async () => {},
  } as unknown as CloudSync;
  const actions = bookActions({
    state,
    cloudSync,
    store: () => store,
    refreshAll: async () => {},
    reloadBooks: async () => {},
    notifyDataChanged: () => {},
    closeOverlay: () => {},
    showBanner: (text) => state.set({ banner: text === null ? null : { text, kind: 'warning' } }),
    loaderContext: () => {
      throw new Error('no loaders in the books screen helper');
    },
    navigateTo: () => {},
    openOverlay: () => {},
    openBook: async () => {},
    switchBook: () => {},
    reloadBook: () => {},
  } as BooksHost);
  return Object.assign(actions, { state });
}

// ---- stand-in snapshot codec

/** The book-scoped tables the stand-in codec carries, parents first. */
export const CODEC_TABLES = ['account_group', 'account', 'tag', 'counterparty', 'category'] as const;

const columnsOf = (table: string) =>
  Object.keys(getTableColumns((schema as Record<string, SQLiteTable>)[table] as SQLiteTable));

interface SnapshotDoc {
  book: Record<string, unknown> | null;
  rows: Record<string, Record<string, unknown>[]>;
  clocks: [string, string, string, string][];
}

const dialect = new SQLiteAsyncDialect();
const encoder = new TextEncoder();
const decoder = new TextDecoder();

async function rowsOf(db: QueryDb, table: string, where: ReturnType<typeof sql>) {
  const cols = columnsOf(table);
  return selectRows<Record<string, unknown>>(
    db,
    sql`SELECT ${sql.join(
      cols.map((c) => ident(c)),
      sql`, `,
    )} FROM ${ident(table)} WHERE ${where}`,
    cols,
  );
}

/** Rows (deleted ones too) and their field clocks as JSON: what the sync snapshot must carry. */
export const jsonSnapshotCodec: SnapshotCodec = {
  async serialize(db, bookId) {
    const doc: SnapshotDoc = { book: null, rows: {}, clocks: [] };
    doc.book = (await rowsOf(db, 'book', sql`"id" = ${bookId}`))[0] ?? null;
    const ids: [string, string][] = [['book', bookId]];
    for (const table of CODEC_TABLES) {
      const rows = await rowsOf(db, table, sql`"book_id" = ${bookId}`);
      doc.rows[table] = rows;
      for (const r of rows) ids.push([table, String(r.id)]);
    }
    for (const table of ['book', ...CODEC_TABLES]) {
      const tableIds = ids.filter(([t]) => t === table).map(([, id]) => id);
      for (let i = 0; i < tableIds.length; i += 500) {
        const clocks = await selectRows<{
          row_id: string;
          field_name: string;
          hlc: string;
          device_id: string;
        }>(
          db,
          sql`SELECT "row_id", "field_name", "hlc", "device_id" FROM "field_clock"
              WHERE "table_name" = ${table} AND "row_id" IN (${list(tableIds.slice(i, i + 500))})`,
          ['row_id', 'field_name', 'hlc', 'device_id'],
        );
        for (const c of clocks)
          doc.clocks.push([`${table}:${c.row_id}:${c.field_name}`, c.hlc, c.device_id, table]);
      }
    }
    return encoder.encode(JSON.stringify(doc));
  },

  async restore(db, bookId, bytes) {
    const doc = JSON.parse(decoder.decode(bytes)) as SnapshotDoc;
    if (!doc.book || doc.book.id !== bookId) throw new Error(`Snapshot не содержит книгу ${bookId}`);
    const statements: ReturnType<typeof sql>[] = [];
    for (const table of [...CODEC_TABLES].reverse()) {
      statements.push(
        sql`DELETE FROM "field_clock" WHERE "table_name" = ${table} AND "row_id" IN (SELECT "id" FROM ${ident(table)} WHERE "book_id" = ${bookId})`,
      );
      statements.push(sql`DELETE FROM ${ident(table)} WHERE "book_id" = ${bookId}`);
    }
    statements.push(sql`DELETE FROM "field_clock" WHERE "table_name" = 'book' AND "row_id" = ${bookId}`);
    const insert = (table: string, row: Record<string, unknown>) => {
      const cols = Object.keys(row);
      // An upsert, never REPLACE: replacing the book row would cascade into everything it owns.
      return sql`INSERT INTO ${ident(table)} (${sql.join(
        cols.map((c) => ident(c)),
        sql`, `,
      )}) VALUES (${list(cols.map((c) => (row[c] ?? null) as string | number | null))})
        ON CONFLICT DO UPDATE SET ${sql.join(
          cols.map((c) => sql`${ident(c)} = excluded.${ident(c)}`),
          sql`, `,
        )}`;
    };
    statements.push(insert('book', doc.book));
    for (const table of CODEC_TABLES)
      for (const row of doc.rows[table] ?? []) statements.push(insert(table, row));
    for (const [key, hlc, device] of doc.clocks) {
      const first = key.indexOf(':');
      const last = key.lastIndexOf(':');
      statements.push(
        sql`INSERT INTO "field_clock" ("table_name", "row_id", "field_name", "hlc", "device_id")
            VALUES (${key.slice(0, first)}, ${key.slice(first + 1, last)}, ${key.slice(last + 1)}, ${hlc}, ${device})`,
      );
    }
    const executor = getBatchExecutor(db);
    if (!executor) throw new Error('restore needs the batch executor');
    await executor(
      statements.map((s) => {
        const q = dialect.sqlToQuery(s);
        return { sql: q.sql, params: q.params };
      }),
    );
  },
};
