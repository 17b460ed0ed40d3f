// The mirror against the database the real migrations build, through the headless host.
import { CURRENCIES, CURRENCY_CODES } from '@base/currencies';
import type { SqlDatabase } from '@host/sql';
import { seedCurrencies } from '@repositories/seed';
import { contexts } from '@repositories/testing';
import { getTableName } from 'drizzle-orm';
import { getTableConfig, type SQLiteTable } from 'drizzle-orm/sqlite-core';
import { beforeAll, describe, expect, it } from 'vitest';
import type { QueryDb } from './adapter';
import { SCHEMA_VERSION, schema } from './schema';
import { freshDatabase } from './testing';

type ColumnInfo = { name: string; type: string; nn: number; dflt: string | null; pk: number };
type FkInfo = {
  id: number;
  seq: number;
  ref_table: string;
  from_col: string;
  to_col: string | null;
  on_delete: string;
};

// Where the mirror deliberately says less than the database.
const UNDECLARED_INDEXES = [
  'idx_transfer_link_source',
  'idx_transfer_link_target',
  'idx_import_record_tx',
  'idx_transaction_split_tx',
  'idx_budget_counterparty_budget',
  'idx_budget_counterparty_cp',
];
const UNDECLARED_REFERENCES = ['book(main_account_id) -> account(id) on delete SET NULL'];
const UNCHECKED_ENUMS = ['transaction.status'];

const tables = Object.values(schema) as SQLiteTable[];

const defaultLiteral = (value: unknown): string | null => {
  if (value === undefined) return null;
  if (typeof value === 'boolean') return value ? '1' : '0';
  if (typeof value === 'number') return String(value);
  if (typeof value === 'string') return `'${value.replaceAll("'", "''")}'`;
  throw new Error(`unexpected default ${String(value)}`);
};
const stripParens = (s: string | null) => (s === null ? null : s.replace(/^\((.*)\)$/, '$1'));

let sql: SqlDatabase;
let db: QueryDb;
const info = new Map<string, ColumnInfo[]>();
const fks = new Map<string, FkInfo[]>();
const indexes = new Map<string, string[]>();
const createSql = new Map<string, string>();

beforeAll(async () => {
  ({ sql, db } = await freshDatabase());
  const master = await sql.select<{ name: string; kind: string; tbl: string; ddl: string | null }>(
    "SELECT name, type AS kind, tbl_name AS tbl, sql AS ddl FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%'",
  );
  for (const m of master) {
    if (m.kind === 'table') createSql.set(m.name, m.ddl ?? '');
    if (m.kind === 'index') indexes.set(m.tbl, [...(indexes.get(m.tbl) ?? []), m.name]);
  }
  for (const t of tables) {
    const name = getTableName(t);
    info.set(
      name,
      await sql.select<ColumnInfo>(
        'SELECT name, type, "notnull" AS nn, dflt_value AS dflt, pk FROM pragma_table_info(?) ORDER BY cid',
        [name],
      ),
    );
    fks.set(
      name,
      await sql.select<FkInfo>(
        'SELECT id, seq, "table" AS ref_table, "from" AS from_col, "to" AS to_col, on_delete FROM pragma_foreign_key_list(?) ORDER BY id, seq',
        [name],
      ),
    );
  }
});

describe('schema mirror against the migrated database', () => {
  it('declares exactly the database tables, the full-text tables and bookkeeping aside', async () => {
    expect(tables).toHaveLength(35);
    const mirror = new Set(tables.map((t) => getTableName(t)));
    const extra = [...createSql.keys()].filter((n) => !mirror.has(n));
    for (const name of extra) {
      expect(name, `table ${name} is not in the mirror`).toMatch(
        /^(transaction_fts|transaction_search|sqlite_|.*migrations?)/,
      );
    }
    expect(extra).toContain('transaction_fts');
    expect(extra).toContain('transaction_search');
    expect([...mirror].filter((n) => !createSql.has(n))).toEqual([]);
    const [version] = await sql.select<{ value: string }>(
      "SELECT value FROM app_setting WHERE key = 'schema_version'",
    );
    expect(Number(version?.value)).toBe(SCHEMA_VERSION);
  });

  it.each(tables.map((t) => [getTableName(t), t] as const))(
    '%s: columns, types, nullability, defaults',
    (name, table) => {
      const config = getTableConfig(table);
      const mirror = config.columns
        .map((c) => ({
          name: c.name,
          type: c.getSQLType().toLowerCase(),
          notNull: c.notNull,
          dflt: defaultLiteral(c.default),
        }))
        .sort((a, b) => a.name.localeCompare(b.name));
      const db = (info.get(name) ?? [])
        .map((c) => ({
          name: c.name,
          type: c.type.toLowerCase(),
          // A key column is declared NOT NULL in the mirror; SQLite allows NULL in a TEXT key but
          // the application never writes one.
          notNull: c.nn === 1 || c.pk > 0,
          dflt: stripParens(c.dflt),
        }))
        .sort((a, b) => a.name.localeCompare(b.name));
      expect(mirror).toEqual(db);
    },
  );

  it.each(tables.map((t) => [getTableName(t), t] as const))(
    '%s: primary key and references',
    (name, table) => {
      const config = getTableConfig(table);
      const mirrorPk =
        config.primaryKeys[0]?.columns.map((c) => c.name) ??
        config.columns.filter((c) => c.primary).map((c) => c.name);
      const dbPk = (info.get(name) ?? [])
        .filter((c) => c.pk > 0)
        .sort((a, b) => a.pk - b.pk)
        .map((c) => c.name);
      expect(mirrorPk).toEqual(dbPk);

      const mirrorRefs = config.foreignKeys
        .map((fk) => {
          const ref = fk.reference();
          return `${name}(${ref.columns.map((c) => c.name).join(', ')}) -> ${getTableName(ref.foreignTable)}(${ref.foreignColumns.map((c) => c.name).join(', ')}) on delete ${(fk.onDelete ?? 'no action').toUpperCase()}`;
        })
        .sort();
      const grouped = new Map<number, FkInfo[]>();
      for (const fk of fks.get(name) ?? []) grouped.set(fk.id, [...(grouped.get(fk.id) ?? []), fk]);
      const dbRefs = [...grouped.values()]
        .map((parts) => {
          const first = parts[0] as FkInfo;
          const target = info.get(first.ref_table) ?? [];
          const implicitKey = target.filter((c) => c.pk > 0).sort((a, b) => a.pk - b.pk);
          const to = parts.map((p, i) => p.to_col ?? implicitKey[i]?.name);
          return `${name}(${parts.map((p) => p.from_col).join(', ')}) -> ${first.ref_table}(${to.join(', ')}) on delete ${first.on_delete}`;
        })
        .filter((ref) => !UNDECLARED_REFERENCES.includes(ref))
        .sort();
      expect(mirrorRefs).toEqual(dbRefs);
    },
  );

  it('leaves out exactly the listed reference, indexes and check names', () => {
    const bookRefs = (fks.get('book') ?? []).map((f) => `${f.from_col}->${f.ref_table}:${f.on_delete}`);
    expect(bookRefs).toEqual(['main_account_id->account:SET NULL']);

    const mirrorIndexes = new Set(tables.flatMap((t) => getTableConfig(t).indexes.map((i) => i.config.name)));
    const dbIndexes = [...indexes.values()].flat();
    expect(dbIndexes).toHaveLength(45);
    expect(dbIndexes.filter((n) => !mirrorIndexes.has(n)).sort()).toEqual([...UNDECLARED_INDEXES].sort());
    expect([...mirrorIndexes].filter((n) => !dbIndexes.includes(n))).toEqual([]);

    for (const t of tables) {
      const name = getTableName(t);
      for (const c of getTableConfig(t).checks) {
        const named = new RegExp(`CONSTRAINT\\s+"?${c.name}"?\\s+CHECK`, 'i').test(createSql.get(name) ?? '');
        // The database's checks of cashback_rule are unnamed; the mirror names them.
        expect(named, `${name}.${c.name}`).toBe(name !== 'cashback_rule');
      }
    }
  });

  it('lists the same enumeration values as the database checks', () => {
    for (const t of tables) {
      const name = getTableName(t);
      for (const c of getTableConfig(t).columns) {
        if (!c.enumValues || c.enumValues.length === 0) continue;
        const ddl = createSql.get(name) ?? '';
        const m = new RegExp(`\\b${c.name}"?\\s+IN\\s*\\(([^)]*)\\)`, 'i').exec(ddl);
        if (UNCHECKED_ENUMS.includes(`${name}.${c.name}`)) {
          expect(m, `${name}.${c.name} has no database check`).toBeNull();
          continue;
        }
        expect(m, `${name}.${c.name} has a database check`).not.toBeNull();
        const values = [...(m?.[1] ?? '').matchAll(/'([^']*)'/g)].map((v) => v[1]);
        expect(values.sort(), `${name}.${c.name}`).toEqual([...c.enumValues].sort());
      }
    }
  });

  it('holds the currency rows to the currencies table: seeded as it lists them, and all an account may name', async () => {
    await seedCurrencies(db, contexts().ctx);
    const seeded = await sql.select(
      'SELECT code, name, symbol, minor_unit, is_custom FROM currency ORDER BY rowid',
    );
    expect(seeded).toEqual(
      CURRENCY_CODES.map((code) => ({
        code,
        name: CURRENCIES[code].name,
        symbol: CURRENCIES[code].sign,
        minor_unit: CURRENCIES[code].minorUnit,
        is_custom: 0,
      })),
    );
    expect(fks.get('account')?.filter((f) => f.from_col === 'currency')).toEqual([
      expect.objectContaining({ ref_table: 'currency', to_col: 'code' }),
    ]);
  });
});
