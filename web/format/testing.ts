// Test helpers: a book that fills every array of the format, and a dump of the database to
// compare column by column.

import { normalizeSearchText } from '@base/search-text';
import { newId } from '@data/ids';
import { insertRow, insertStamps } from '@repositories/row-writes';
import { type Db, type Fields, selectColumn, selectRows, type WriteContext } from '@repositories/statements';
import { rows, seedTestCurrencies } from '@repositories/testing';
import { listTransactions } from '@repositories/transactions';
import { sql } from 'drizzle-orm';

const T0 = Date.UTC(2024, 2, 15, 10, 0, 0);
const day = 86_400_000;

export interface FullBook {
  bookId: string;
  otherBookId: string;
  ids: Record<string, string>;
}

/**
 * Book A holds one row of every kind (a category tree, a counterparty tree, a transfer, a
 * cross-book transfer to book B, a split, tags, a budget with three subjects, a plan with its
 * payment, an import with its record, a recurring rule, a passport with a main account, an
 * archived account); book B uses a custom currency and a category with an id of A's.
 */
export async function buildFullBook(db: Db, ctx: () => WriteContext): Promise<FullBook> {
  await seedTestCurrencies(db, ctx);
  const id: Record<string, string> = {};
  const name = (key: string) => {
    id[key] = newId();
    return id[key] as string;
  };
  const at = (offsetDays: number) => T0 + offsetDays * day;
  const put = async (table: string, row: Fields, time = T0) =>
    insertRow(db, table, { ...row, ...insertStamps({ ...ctx(), now: time }) });

  await put('currency', { code: 'XBT', name: 'Биткоин', symbol: '₿', minor_unit: 8, is_custom: 1 });
  const A = name('bookA');
  const B = name('bookB');
  await put('book', {
    id: A,
    name: 'ИП Иванов',
    kind: 'business',
    default_currency: 'RUB',
    icon: 'briefcase',
  });
  await put('book', { id: B, name: 'Семья', kind: 'personal', default_currency: 'RUB', color: 'sky' });
  await put('member', { id: name('member'), display_name: 'Иван', avatar_color: 'olive' });
  await put('book_membership', {
    id: name('membership'),
    book_id: A,
    member_id: id.member as string,
    role: 'owner',
    joined_at: at(-30),
    member_hint_display_name: 'Иван',
    member_hint_email: 'ivan@example.org',
  });
  await put('account_group', { id: name('group'), book_id: A, name: 'Банки', sort_order: 2 });
  await put('account', {
    id: name('card'),
    book_id: A,
    name: 'Расчётный',
    kind: 'bank',
    currency: 'RUB',
    initial_balance_minor: 100_000,
    group_id: id.group as string,
    sort_order: 1,
  });
  await put('account', {
    id: name('archived'),
    book_id: A,
    name: 'Старая карта',
    kind: 'credit',
    currency: 'RUB',
    credit_limit_minor: 5_000_000,
    archived_at: at(-3),
    icon: 'card',
    color: 'wine',
  });
  await put('account', { id: name('usd'), book_id: A, name: 'USD', kind: 'cash', currency: 'USD' });
  await put('account', {
    id: name('bAccount'),
    book_id: B,
    name: 'Крипто',
    kind: 'virtual',
    currency: 'XBT',
  });
  await db.run(
    sql`UPDATE "book" SET "legal_name" = 'ИП Иванов И. И.', "inn" = '500100732259', "ogrn" = '304500116000157',
          "tax_regime" = 'usn_income', "vat_enabled" = 0, "main_account_id" = ${id.card as string} WHERE "id" = ${A}`,
  );

  await put('category', { id: name('food'), book_id: A, name: 'Еда', kind: 'expense', sort_order: 1 });
  await put('category', {
    id: name('cafe'),
    book_id: A,
    parent_id: id.food as string,
    name: 'Кафе',
    kind: 'expense',
  });
  await put('category', { id: name('salary'), book_id: A, name: 'Выручка', kind: 'income', icon: 'coins' });
  await put('category', {
    id: name('crossCat'),
    book_id: A,
    name: 'Перевод между книгами',
    kind: 'system',
    icon: 'exchange',
  });
  // Book B holds the same category id under a parent of its own.
  await put('category', { id: name('bRoot'), book_id: B, name: 'Корень', kind: 'expense' });
  await put('category', {
    id: id.cafe as string,
    book_id: B,
    parent_id: id.bRoot as string,
    name: 'Кафе Б',
    kind: 'expense',
  });
  await put('category', {
    id: name('bCross'),
    book_id: B,
    name: 'Перевод между книгами',
    kind: 'system',
    icon: 'exchange',
  });

  await put('tag', { id: name('tagWork'), book_id: A, name: 'работа', color: 'amber' });
  await put('tag', { id: name('tagTrip'), book_id: A, name: 'поездка' });
  await put('counterparty', { id: name('bank'), book_id: A, name: 'Банк', kind: 'bank', is_favorite: 1 });
  await put('counterparty', {
    id: name('client'),
    book_id: A,
    parent_id: id.bank as string,
    name: 'ООО Ромашка',
    kind: 'client',
    inn: '7707083893',
    note: 'постоянный',
    ogrn: '1027700132195',
    kpp: '773601001',
    address: 'Москва',
    egrul_status: 'active',
    legal_form: 'legal_entity',
  });
  await put('recurring_transaction', {
    id: name('rule'),
    book_id: A,
    template: JSON.stringify({ kind: 'expense', amountMinor: 10_000, accountId: id.card }),
    schedule: JSON.stringify({ kind: 'monthly', day: 5 }),
    next_run_at: at(20),
    last_run_at: at(-10),
    active: 1,
    notify: 0,
  });
  await put('import_batch', {
    id: name('batch'),
    book_id: A,
    source: 'csv',
    file_name: 'выписка.csv',
    record_count: 1,
    imported_at: at(-5),
    status: 'applied',
    note: 'март',
  });
  await put('transfer_link', {
    id: name('link'),
    book_id: A,
    source_transaction_id: name('trOut'),
    target_transaction_id: name('trIn'),
    exchange_rate: '92.5',
    fee_minor: 150,
  });
  const op = (key: string, fields: Fields) =>
    put('transaction', {
      id: id[key] ?? name(key),
      book_id: A,
      currency: 'RUB',
      occurred_at: at(-1),
      ...fields,
    });
  await op('income', {
    account_id: id.card as string,
    category_id: id.salary as string,
    counterparty_id: id.client as string,
    kind: 'income',
    amount_minor: 2_500_000,
    description: 'Оплата по счёту №1',
    attributes: JSON.stringify({ fns_receipt: { fn: '9999', total: 2_500_000 } }),
  });
  await op('lunch', {
    account_id: id.archived as string,
    category_id: id.cafe as string,
    kind: 'expense',
    amount_minor: -120_000,
    recurring_source_id: id.rule as string,
  });
  await op('trOut', {
    account_id: id.card as string,
    kind: 'transfer',
    amount_minor: -925_000,
    transfer_link_id: id.link as string,
  });
  await op('trIn', {
    account_id: id.usd as string,
    kind: 'transfer',
    amount_minor: 10_000,
    currency: 'USD',
    transfer_link_id: id.link as string,
  });
  await op('imported', {
    account_id: id.card as string,
    kind: 'expense',
    amount_minor: -5_000,
    import_batch_id: id.batch as string,
    occurred_at: at(-6),
  });
  await op('plan', {
    account_id: id.card as string,
    kind: 'income',
    amount_minor: 300_000,
    status: 'planned',
    expected_at: at(10),
    is_pending: 0,
  });
  await op('payment', { account_id: id.card as string, kind: 'income', amount_minor: 100_000 });
  await op('crossOut', { account_id: id.card as string, kind: 'expense', amount_minor: -70_000 });
  await put('transaction', {
    id: name('crossIn'),
    book_id: B,
    account_id: id.bAccount as string,
    category_id: id.bCross as string,
    kind: 'income',
    amount_minor: 70_000,
    currency: 'XBT',
    occurred_at: at(-1),
  });
  await put('cross_book_transfer_link', {
    id: name('crossLink'),
    source_book_id: A,
    source_transaction_id: id.crossOut as string,
    target_book_id: B,
    target_transaction_id: id.crossIn as string,
  });
  await put('planned_transaction_link', {
    id: name('planLink'),
    planned_transaction_id: id.plan as string,
    actual_transaction_id: id.payment as string,
    amount_minor: 100_000,
  });
  await put('transaction_split', {
    id: name('split'),
    transaction_id: id.lunch as string,
    book_id: A,
    category_id: id.food as string,
    tag_id: id.tagTrip as string,
    amount_minor: -20_000,
    note: 'чай',
  });
  await put('transaction_tag', {
    id: name('opTag'),
    transaction_id: id.income as string,
    tag_id: id.tagWork as string,
  });
  await put('attachment', {
    id: name('attachment'),
    transaction_id: id.income as string,
    kind: 'pdf',
    mime_type: 'application/pdf',
    byte_size: 4,
    sha256: 'a'.repeat(64),
    storage_uri: `local:${'a'.repeat(64)}`,
    original_filename: 'счёт.pdf',
  });
  await put('import_record', {
    id: name('record'),
    import_batch_id: id.batch as string,
    row_index: 0,
    raw_data: '2024-03-09;-50,00',
    transaction_id: id.imported as string,
  });
  await put('budget', {
    id: name('budget'),
    book_id: A,
    name: 'Еда',
    period: 'custom',
    period_start: at(-10),
    period_end: at(20),
    limit_minor: 1_000_000,
    currency: 'RUB',
    rollover: 1,
    notify_at_pct: 90,
  });
  await put('budget_category', {
    id: name('budgetCat'),
    budget_id: id.budget as string,
    book_id: A,
    category_id: id.food as string,
  });
  await put('budget_tag', {
    id: name('budgetTag'),
    budget_id: id.budget as string,
    tag_id: id.tagTrip as string,
  });
  await put('budget_counterparty', {
    id: name('budgetCp'),
    budget_id: id.budget as string,
    counterparty_id: id.client as string,
  });
  await put('cashback_rule', {
    id: name('cashCat'),
    book_id: A,
    account_id: id.card as string,
    category: 'Кафе',
    pct: 5.5,
    period_kind: 'until',
    period_until: at(40),
    monthly_limit_minor: 300_000,
  });
  await put('cashback_rule', {
    id: name('cashCp'),
    book_id: A,
    account_id: id.card as string,
    counterparty_id: id.bank as string,
    pct: 1,
    period_kind: 'permanent',
  });
  return { bookId: A, otherBookId: B, ids: id };
}

const DUMPED = [
  'currency',
  'member',
  'book',
  'book_membership',
  'account_group',
  'account',
  'category',
  'tag',
  'counterparty',
  'recurring_transaction',
  'import_batch',
  'import_record',
  'transfer_link',
  'transaction',
  'transaction_split',
  'transaction_tag',
  'attachment',
  'planned_transaction_link',
  'cross_book_transfer_link',
  'budget',
  'budget_category',
  'budget_tag',
  'budget_counterparty',
  'cashback_rule',
  'sync_event',
  'field_clock',
  'app_setting',
] as const;

/** Every row of the domain tables, sorted, with the columns a restore stamps afresh left out. */
export async function dumpTables(
  db: Db,
  options: { omit?: readonly string[]; tables?: readonly string[] } = {},
): Promise<Record<string, Record<string, unknown>[]>> {
  const omit = new Set(options.omit ?? []);
  const out: Record<string, Record<string, unknown>[]> = {};
  for (const table of options.tables ?? DUMPED) {
    // The omitted columns are not read: a long one could make the answer larger than the host gives.
    const columns = (
      await selectColumn<string>(db, sql`SELECT "name" FROM pragma_table_info(${table}) ORDER BY "cid"`)
    )
      .map(String)
      .filter((c) => !omit.has(c));
    const rows = await selectRows<Record<string, unknown>>(
      db,
      sql`SELECT ${sql.raw(columns.map((c) => `"${c}"`).join(', '))} FROM ${sql.raw(`"${table}"`)}`,
      columns,
    );
    out[table] = rows
      .map((r) => Object.fromEntries(Object.entries(r).filter(([k]) => !omit.has(k))))
      .sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));
  }
  return out;
}

/** The columns a restore writes from its own context rather than from the document. */
export const RESTAMPED = ['hlc', 'device_id', 'actor_member_id'];

/** Words a search after a restore is asked for: cases, ё, a phrase, a name, none. */
export const SEARCH_WORDS = ['кофе', 'КОФ', 'ёлка', 'СКИДКА', 'у дома', 'старбакс', 'їжак', 'нет такого'];

/**
 * The book's operations a word search lists and those a scan of the search forms finds, each
 * sorted, for every word of SEARCH_WORDS.
 */
export async function searchBesideScan(
  db: Db,
  bookId: string,
): Promise<{ word: string; listed: string[]; scanned: string[] }[]> {
  const out = [];
  for (const word of SEARCH_WORDS) {
    const needle = normalizeSearchText(word);
    const listed = (await listTransactions(db, { bookId, search: word, limit: 'unbounded' }))
      .map((r) => r.id)
      .sort();
    const scanned = (
      await rows<{ id: string }>(
        db,
        sql`SELECT t."id" FROM "transaction" t
          LEFT JOIN "category" c ON c."book_id" = t."book_id" AND c."id" = t."category_id"
          LEFT JOIN "counterparty" p ON p."id" = t."counterparty_id"
          WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL
            AND (instr(t."description_norm", ${needle}) > 0 OR instr(c."name_norm", ${needle}) > 0
                 OR instr(p."name_norm", ${needle}) > 0)`,
        ['id'],
      )
    )
      .map((r) => r.id)
      .sort();
    out.push({ word, listed, scanned });
  }
  return out;
}
