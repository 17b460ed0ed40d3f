import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { OF_BOOK } from '@repositories/book-shells';
import { INSERT_TABLE_ORDER } from '@repositories/remote-apply';
import { getTableConfig } from 'drizzle-orm/sqlite-core';
import { describe, expect, it } from 'vitest';
import { BOOK_ID_TABLES, BOOK_KEYED_TABLES, BOOK_TABLES, HANGING_TABLES, ROW_OWNERS } from './book-tables';
import { schema, type TableName } from './schema';

const keysOf = (name: TableName) =>
  getTableConfig(schema[name]).foreignKeys.map((k) => {
    const ref = k.reference();
    return { columns: ref.columns.map((c) => c.name), parent: getTableConfig(ref.foreignTable).name };
  });

describe('the tables of a book, read from the schema', () => {
  it('finds the book, its rows, what hangs below them and the cross-book links, not the shared tables or the journal', () => {
    expect([...BOOK_TABLES].sort()).toEqual(
      [
        'account',
        'account_group',
        'attachment',
        'book',
        'book_membership',
        'budget',
        'budget_category',
        'budget_counterparty',
        'budget_tag',
        'cashback_rule',
        'category',
        'counterparty',
        'cross_book_transfer_link',
        'import_batch',
        'import_record',
        'planned_transaction_link',
        'recurring_transaction',
        'tag',
        'transaction',
        'transaction_split',
        'transaction_tag',
        'transfer_link',
      ].sort(),
    );
    // the split and the budget's category carry the book's id beside their owner
    expect(BOOK_ID_TABLES.filter((t) => !BOOK_KEYED_TABLES.includes(t)).sort()).toEqual([
      'budget_category',
      'transaction_split',
    ]);
    expect(BOOK_KEYED_TABLES).toHaveLength(12);
  });

  it('names each owner by a key the schema declares, and an owner for every row without a book id', () => {
    for (const [table, owners] of Object.entries(ROW_OWNERS) as [TableName, [string, TableName][]][]) {
      for (const [column, owner] of owners) {
        expect(keysOf(table), `${table}.${column}`).toContainEqual({ columns: [column], parent: owner });
      }
    }
    const withoutBookId = BOOK_TABLES.filter((t) => !BOOK_ID_TABLES.includes(t));
    expect(withoutBookId.filter((t) => !HANGING_TABLES.includes(t)).sort()).toEqual([
      'book',
      'cross_book_transfer_link',
    ]);
  });

  it('is what the hand-ordered lists hold: remote apply writes parents first, a purge empties every table', () => {
    expect(BOOK_TABLES.filter((t) => !(INSERT_TABLE_ORDER as readonly string[]).includes(t))).toEqual([]);
    for (const [at, table] of INSERT_TABLE_ORDER.entries()) {
      for (const { parent } of keysOf(table)) {
        if (parent !== table)
          expect(INSERT_TABLE_ORDER.indexOf(parent as never), `${table} after ${parent}`).toBeLessThan(at);
      }
    }
    const purged = OF_BOOK('b').map(([table]) => table);
    expect(BOOK_TABLES.filter((t) => t !== 'book' && !purged.includes(t))).toEqual([]);
  });

  it("is what the host's restore guards hold, which cannot read the schema's code", () => {
    const native = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'native', 'sql_bridge');
    const header = readFileSync(join(native, 'include', 'sql_bridge', 'book_restore.h'), 'utf8');
    const keyed = /kRestoredBookTables\[\] = \{([^}]*)\}/.exec(header)?.[1] ?? '';
    expect([...keyed.matchAll(/"(\w+)"/g)].map((m) => m[1]).sort()).toEqual([...BOOK_ID_TABLES].sort());
    const source = readFileSync(join(native, 'book_restore.cpp'), 'utf8');
    const body = /restored_hanging_tables\(\) \{([\s\S]*?)\n\}/.exec(source)?.[1] ?? '';
    const hanging = Object.fromEntries(
      [...body.matchAll(/\{"(\w+)",\s*\{((?:\{"\w+",\s*(?:"\w+"|nullptr)\},?\s*)+)\}\}/g)].map((m) => [
        m[1],
        [...(m[2] ?? '').matchAll(/\{"(\w+)",\s*("(\w+)"|nullptr)\}/g)].map((o) => [o[1], o[3] ?? null]),
      ]),
    );
    expect(hanging).toEqual({
      book: [['id', null]],
      cross_book_transfer_link: [
        ['source_book_id', null],
        ['target_book_id', null],
      ],
      ...Object.fromEntries(HANGING_TABLES.map((t) => [t, ROW_OWNERS[t]])),
    });
  });
});
