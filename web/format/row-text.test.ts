import { freshStore } from '@data/testing';
import { bookWithAccounts, contexts } from '@repositories/testing';
import { type SQL, sql } from 'drizzle-orm';
import { gunzipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { packBookSnapshot } from './index';

const meta = { deviceId: 'device-test', appName: 'квор.ва Desktop', appVersion: '1.0.3', exportedAt: 0 };
const { ctx } = contexts('device-test', null);

// Rows as the database holds them, with what the document must say of each, written out by
// hand. A page holding a row the database would write otherwise (here a time before 1970) is
// written by the page instead, and says the same.
const OPS: {
  what: string;
  description: string | null;
  occurredAt: number;
  attributes: string | null;
  pending: number;
  expect: Record<string, unknown>;
  absent: string[];
}[] = [
  {
    what: 'quotes, slashes, control characters, emoji and line separators',
    description: 'кавычки "и" \\ слеш\n\tконец\u0001 😀 \u2028',
    occurredAt: 1_710_410_400_123,
    attributes: '{"a":1,"b":[true,null],"c":{"d":"ё"}}',
    pending: 1,
    expect: {
      description: 'кавычки "и" \\ слеш\n\tконец\u0001 😀 \u2028',
      occurred_at: '2024-03-14T10:00:00.123Z',
      attributes: { a: 1, b: [true, null], c: { d: 'ё' } },
      is_pending: true,
    },
    absent: [],
  },
  {
    what: 'the first millisecond, no description, attributes that are no object',
    description: null,
    occurredAt: 0,
    attributes: '[1]',
    pending: 0,
    expect: { occurred_at: '1970-01-01T00:00:00.000Z', is_pending: false },
    absent: ['description', 'attributes', 'tags'],
  },
  {
    what: 'the last four-digit millisecond, attributes that do not parse',
    description: '',
    occurredAt: 253_402_300_799_999,
    attributes: '{"a":',
    pending: 0,
    expect: { description: '', occurred_at: '9999-12-31T23:59:59.999Z' },
    absent: ['attributes'],
  },
  {
    what: 'a time before 1970',
    description: 'до',
    occurredAt: -1,
    attributes: null,
    pending: 0,
    expect: { occurred_at: '1969-12-31T23:59:59.999Z' },
    absent: ['attributes'],
  },
];

describe('the rows the database writes as text', () => {
  it('say what the page would write, on every page size', async () => {
    const store = await freshStore();
    const { book, cash } = await bookWithAccounts(store.db, ctx);
    const w = ctx();
    const stamp = sql`${w.now}, ${w.now}, ${w.hlc}, ${w.deviceId}`;
    await store.db.run(
      sql`INSERT INTO "tag" ("id", "book_id", "name", "created_at", "updated_at", "hlc", "device_id") VALUES ('t-live', ${book.id}, 'живой', ${stamp}), ('t-gone', ${book.id}, 'удалён', ${stamp})`,
    );
    await store.db.run(sql`UPDATE "tag" SET "deleted_at" = 1 WHERE "id" = 't-gone'`);
    for (const [i, op] of OPS.entries()) {
      await store.db.run(
        sql`INSERT INTO "transaction" ("id", "book_id", "account_id", "kind", "amount_minor", "currency", "occurred_at",
              "description", "attributes", "is_pending", "created_at", "updated_at", "hlc", "device_id")
            VALUES (${`op-${i}`}, ${book.id}, ${cash.id}, 'expense', -100, 'RUB', ${op.occurredAt}, ${op.description},
              ${op.attributes}, ${op.pending}, ${stamp})`,
      );
    }
    for (const [id, tag] of [
      ['l-1', 't-live'],
      ['l-2', 't-gone'],
    ]) {
      await store.db.run(
        sql`INSERT INTO "transaction_tag" ("id", "transaction_id", "tag_id", "created_at", "updated_at", "hlc", "device_id") VALUES (${id}, 'op-0', ${tag}, ${stamp})`,
      );
    }
    for (const pageRows of [1, 2, 5000]) {
      const { blob } = await packBookSnapshot(store.db, { bookId: book.id, meta, pageRows });
      const doc = JSON.parse(new TextDecoder().decode(gunzipSync(blob))) as {
        transactions: Record<string, unknown>[];
        transaction_tags: Record<string, unknown>[];
      };
      for (const [i, op] of OPS.entries()) {
        const row = doc.transactions.find((t) => t.id === `op-${i}`);
        expect(row, `${op.what}, ${pageRows} a page`).toMatchObject(op.expect);
        for (const key of op.absent) expect(row && key in row, `${op.what}: ${key}`).toBe(false);
      }
      // Only the live tag is listed, and only its link travels.
      expect(doc.transactions.find((t) => t.id === 'op-0')?.tags).toEqual(['t-live']);
      expect(doc.transaction_tags.map((t) => t.id)).toEqual(['l-1']);
    }
  });
});

describe('a row the database would write otherwise', () => {
  // Stored values of the wrong type or past what the text writes exactly, with what the page's
  // writer makes of each, written out by hand; 1e20 the text writes itself, equal once parsed.
  const ROWS: { what: string; amount: SQL; occurredAt: SQL; expect: Record<string, unknown> }[] = [
    {
      what: 'a whole real past fifteen digits',
      amount: sql`1e20`,
      occurredAt: sql`0`,
      expect: { amount_minor: 1e20 },
    },
    {
      what: 'a text in a number column',
      amount: sql`'много'`,
      occurredAt: sql`0`,
      expect: { amount_minor: null },
    },
    {
      what: 'a time with a fraction of a millisecond',
      amount: sql`-100`,
      occurredAt: sql`1.5`,
      expect: { occurred_at: '1970-01-01T00:00:00.001Z' },
    },
  ];

  it('is written by the page, alone or among plain rows', async () => {
    const store = await freshStore();
    const { book, cash } = await bookWithAccounts(store.db, ctx);
    const w = ctx();
    const stamp = sql`${w.now}, ${w.now}, ${w.hlc}, ${w.deviceId}`;
    const insert = (id: string, amount: SQL, occurredAt: SQL) =>
      store.db.run(
        sql`INSERT INTO "transaction" ("id", "book_id", "account_id", "kind", "amount_minor", "currency", "occurred_at",
              "created_at", "updated_at", "hlc", "device_id")
            VALUES (${id}, ${book.id}, ${cash.id}, 'expense', ${amount}, 'RUB', ${occurredAt}, ${stamp})`,
      );
    await insert('plain-0', sql`-1`, sql`1000`);
    for (const [i, row] of ROWS.entries()) {
      await insert(`odd-${i}`, row.amount, row.occurredAt);
      await insert(`plain-${i + 1}`, sql`-1`, sql`1000`);
    }
    for (const pageRows of [1, 2, 5000]) {
      const { blob } = await packBookSnapshot(store.db, { bookId: book.id, meta, pageRows });
      const doc = JSON.parse(new TextDecoder().decode(gunzipSync(blob))) as {
        transactions: Record<string, unknown>[];
      };
      expect(doc.transactions).toHaveLength(ROWS.length * 2 + 1);
      for (const [i, row] of ROWS.entries()) {
        expect(
          doc.transactions.find((t) => t.id === `odd-${i}`),
          `${row.what}, ${pageRows} a page`,
        ).toMatchObject(row.expect);
      }
      for (let i = 0; i <= ROWS.length; i++) {
        expect(doc.transactions.find((t) => t.id === `plain-${i}`)).toMatchObject({
          amount_minor: -1,
          occurred_at: '1970-01-01T00:00:01.000Z',
        });
      }
    }
  });
});
