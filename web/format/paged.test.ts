import type { Store } from '@data/store';
import { freshStore } from '@data/testing';
import { contexts, seedTestCurrencies } from '@repositories/testing';
import { gunzipSync } from 'fflate';
import { beforeEach, describe, expect, it } from 'vitest';
import { createBookSnapshot, exportBookDocument, packBookSnapshot, restoreBookSnapshot } from './index';
import { buildFullBook, dumpTables, type FullBook, RESTAMPED } from './testing';

const meta = {
  deviceId: 'device-test',
  appName: 'квор.ва Desktop',
  appVersion: '1.0.3',
  exportedAt: 1_700_000_000_000,
};
const { ctx } = contexts('device-restore', null);

let store: Store;
let book: FullBook;

beforeEach(async () => {
  store = await freshStore();
  book = await buildFullBook(store.db, ctx);
});

/** The document with each array in id order: pages of another size may end elsewhere. */
function byId(doc: Record<string, unknown>) {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(doc)) {
    out[key] = Array.isArray(value)
      ? [...value].sort((a, b) =>
          String(a.id ?? JSON.stringify(a)).localeCompare(String(b.id ?? JSON.stringify(b))),
        )
      : value;
  }
  return out;
}

describe('the backup written in pages', () => {
  it('writes the same document one row a page or many, as the whole document reads, keys in the same order', async () => {
    const { snapshot, snapshotJson, stats } = await exportBookDocument(store.db, {
      bookId: book.bookId,
      meta,
    });
    for (const pageRows of [1, 2, 5000]) {
      const packed = await packBookSnapshot(store.db, { bookId: book.bookId, meta, pageRows });
      const text = new TextDecoder().decode(gunzipSync(packed.blob));
      const doc = JSON.parse(text) as Record<string, unknown>;
      expect(Object.keys(doc)).toEqual(Object.keys(snapshot));
      expect(byId(doc)).toEqual(byId(snapshot as unknown as Record<string, unknown>));
      expect(text.length).toBe(snapshotJson.length);
      expect(packed.stats).toEqual(stats);
    }
  });

  it('restores the whole document and the paged one to the same rows', async () => {
    const old = (await createBookSnapshot(store.db, { bookId: book.bookId, meta })).blob;
    const paged = (await packBookSnapshot(store.db, { bookId: book.bookId, meta, pageRows: 2 })).blob;
    const dumps = [];
    for (const blob of [old, paged]) {
      const fresh = await freshStore();
      await seedTestCurrencies(fresh.db, ctx);
      await restoreBookSnapshot(fresh.db, blob, { bookId: book.bookId, ctx: ctx() });
      const dump = await dumpTables(fresh.db, { omit: [...RESTAMPED] });
      // The seeded currencies carry each store's own times.
      dump.currency = (dump.currency ?? []).filter((c) => c.is_custom === 1);
      delete dump.app_setting;
      dumps.push(dump);
    }
    expect(dumps[1]).toEqual(dumps[0]);
    expect(dumps[0]?.transaction?.length).toBe(8);
  });
});
