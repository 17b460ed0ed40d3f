// The query builder's view of the local database. The migrations alone create and change the
// tables; every new column needs a migration and an entry here together. Property names are the
// SQL names, so rows read and written through the builder carry the database's column names.
import { ACCOUNT_KINDS } from '@base/account-kinds';
import { sql } from 'drizzle-orm';
import {
  type AnySQLiteColumn,
  check,
  foreignKey,
  index,
  integer,
  primaryKey,
  real,
  sqliteTable,
  text,
  unique,
  uniqueIndex,
} from 'drizzle-orm/sqlite-core';

/** The version of the last migration this application knows. */
export const SCHEMA_VERSION = 39;

/** The bookkeeping every synchronised row carries. */
export const syncColumns = {
  created_at: integer('created_at').notNull(),
  updated_at: integer('updated_at').notNull(),
  deleted_at: integer('deleted_at'),
  hlc: text('hlc').notNull(),
  device_id: text('device_id').notNull(),
  actor_member_id: text('actor_member_id'),
};

/**
 * The bookkeeping only sync reads: the row's own two times aside. The book format and the lists
 * the screens read leave these out.
 */
export const SYNC_ONLY_COLUMNS = Object.keys(syncColumns).filter(
  (c) => c !== 'created_at' && c !== 'updated_at',
) as readonly Exclude<keyof typeof syncColumns, 'created_at' | 'updated_at'>[];

const live = sql`deleted_at IS NULL`;

export const DEVICE_KINDS = ['desktop', 'mobile', 'web'] as const;
export const DEVICE_OS = ['windows', 'linux', 'macos', 'android', 'ios', 'browser'] as const;
export const BOOK_KINDS = ['personal', 'business', 'family'] as const;
export const TAX_REGIMES = ['npd', 'usn_income', 'usn_income_minus_expenses', 'patent', 'osn'] as const;
export const MEMBER_ROLES = ['owner', 'editor', 'viewer'] as const;
export const EXCHANGE_RATE_SOURCES = ['cbr', 'manual', 'fallback'] as const;
export const CATEGORY_KINDS = ['income', 'expense', 'transfer', 'system'] as const;
export const COUNTERPARTY_KINDS = ['client', 'supplier', 'employee', 'bank', 'tax', 'other'] as const;
export const EGRUL_STATUSES = ['active', 'liquidated', 'reorganizing'] as const;
export const LEGAL_FORMS = ['individual', 'sole_proprietor', 'legal_entity'] as const;
export const IMPORT_BATCH_STATUSES = ['applied', 'rolled_back'] as const;
export const TRANSACTION_KINDS = ['income', 'expense', 'transfer', 'adjustment'] as const;
export const TRANSACTION_STATUSES = ['planned', 'completed'] as const;
export const ATTACHMENT_KINDS = ['image', 'pdf', 'other'] as const;
export const BUDGET_PERIODS = ['day', 'week', 'month', 'quarter', 'year', 'custom'] as const;
export const CASHBACK_PERIOD_KINDS = ['month', 'until', 'permanent'] as const;
export const SYNC_OPS = ['insert', 'update', 'delete'] as const;
export const SNAPSHOT_KINDS = ['daily', 'weekly', 'monthly', 'pre-migration', 'manual'] as const;

export const device = sqliteTable('device', {
  id: text('id').primaryKey(),
  name: text('name').notNull(),
  kind: text('kind', { enum: DEVICE_KINDS }).notNull(),
  os: text('os', { enum: DEVICE_OS }),
  created_at: integer('created_at').notNull(),
  last_seen_at: integer('last_seen_at').notNull(),
});

export const member = sqliteTable('member', {
  id: text('id').primaryKey(),
  display_name: text('display_name').notNull(),
  avatar_color: text('avatar_color'),
  cloud_user_id: text('cloud_user_id'),
  ...syncColumns,
});

export const book = sqliteTable(
  'book',
  {
    id: text('id').primaryKey(),
    name: text('name').notNull(),
    kind: text('kind', { enum: BOOK_KINDS }).notNull(),
    default_currency: text('default_currency').notNull(),
    icon: text('icon'),
    color: text('color'),
    archived_at: integer('archived_at'),
    ...syncColumns,
    legal_name: text('legal_name'),
    inn: text('inn'),
    ogrn: text('ogrn'),
    kpp: text('kpp'),
    tax_regime: text('tax_regime', { enum: TAX_REGIMES }),
    vat_enabled: integer('vat_enabled').notNull().default(0),
    bank_bik: text('bank_bik'),
    bank_account: text('bank_account'),
    // The database references account(id) ON DELETE SET NULL; declaring it here would make
    // book and account reference each other.
    main_account_id: text('main_account_id'),
  },
  (t) => [
    index('idx_book_active').on(t.deleted_at, t.archived_at),
    index('idx_book_inn').on(t.inn).where(sql`inn IS NOT NULL AND deleted_at IS NULL`),
    check(
      'chk_book_business_passport',
      sql`kind = 'business' OR (legal_name IS NULL AND inn IS NULL AND ogrn IS NULL AND kpp IS NULL AND tax_regime IS NULL AND bank_bik IS NULL AND bank_account IS NULL AND main_account_id IS NULL AND vat_enabled = 0)`,
    ),
  ],
);

export const book_membership = sqliteTable(
  'book_membership',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    member_id: text('member_id').notNull(),
    role: text('role', { enum: MEMBER_ROLES }).notNull(),
    joined_at: integer('joined_at').notNull(),
    member_hint_display_name: text('member_hint_display_name'),
    member_hint_email: text('member_hint_email'),
    ...syncColumns,
  },
  (t) => [uniqueIndex('uniq_book_membership_active').on(t.book_id, t.member_id).where(live)],
);

export const currency = sqliteTable('currency', {
  code: text('code').primaryKey(),
  name: text('name').notNull(),
  symbol: text('symbol').notNull(),
  minor_unit: integer('minor_unit').notNull().default(2),
  is_custom: integer('is_custom').notNull().default(0),
  ...syncColumns,
});

export const exchange_rate = sqliteTable(
  'exchange_rate',
  {
    id: text('id').primaryKey(),
    from_currency: text('from_currency')
      .notNull()
      .references(() => currency.code),
    to_currency: text('to_currency')
      .notNull()
      .references(() => currency.code),
    rate: text('rate').notNull(),
    as_of: integer('as_of').notNull(),
    source: text('source', { enum: EXCHANGE_RATE_SOURCES }).notNull(),
    created_at: integer('created_at').notNull(),
  },
  (t) => [uniqueIndex('uniq_exchange_rate').on(t.from_currency, t.to_currency, t.as_of, t.source)],
);

export const category = sqliteTable(
  'category',
  {
    id: text('id').notNull(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    parent_id: text('parent_id'),
    name: text('name').notNull(),
    kind: text('kind', { enum: CATEGORY_KINDS }).notNull(),
    icon: text('icon'),
    color: text('color'),
    sort_order: integer('sort_order').notNull().default(0),
    ...syncColumns,
    name_norm: text('name_norm'),
  },
  (t) => [
    primaryKey({ columns: [t.book_id, t.id] }),
    foreignKey({ columns: [t.book_id, t.parent_id], foreignColumns: [t.book_id, t.id] }).onDelete('restrict'),
    index('idx_category_book_parent').on(t.book_id, t.parent_id).where(live),
  ],
);

export const tag = sqliteTable(
  'tag',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    name: text('name').notNull(),
    color: text('color'),
    ...syncColumns,
  },
  (t) => [uniqueIndex('uniq_tag_active').on(t.book_id, sql`lower(name)`).where(live)],
);

export const counterparty = sqliteTable(
  'counterparty',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    name: text('name').notNull(),
    kind: text('kind', { enum: COUNTERPARTY_KINDS }).notNull().default('other'),
    inn: text('inn'),
    note: text('note'),
    ...syncColumns,
    icon: text('icon'),
    color: text('color'),
    parent_id: text('parent_id').references((): AnySQLiteColumn => counterparty.id, { onDelete: 'restrict' }),
    // The one flag the builder maps to a boolean; every other flag stays 0/1.
    is_favorite: integer('is_favorite', { mode: 'boolean' }).notNull().default(false),
    ogrn: text('ogrn'),
    kpp: text('kpp'),
    address: text('address'),
    egrul_status: text('egrul_status', { enum: EGRUL_STATUSES }),
    legal_form: text('legal_form', { enum: LEGAL_FORMS }),
    name_norm: text('name_norm'),
  },
  (t) => [
    uniqueIndex('uniq_counterparty_active').on(t.book_id, sql`lower(name)`).where(live),
    index('idx_counterparty_book_parent').on(t.book_id, t.parent_id).where(live),
  ],
);

export const account_group = sqliteTable('account_group', {
  id: text('id').primaryKey(),
  book_id: text('book_id')
    .notNull()
    .references(() => book.id, { onDelete: 'cascade' }),
  name: text('name').notNull(),
  sort_order: integer('sort_order').notNull().default(0),
  ...syncColumns,
});

export const account = sqliteTable(
  'account',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    name: text('name').notNull(),
    kind: text('kind', { enum: ACCOUNT_KINDS }).notNull(),
    currency: text('currency')
      .notNull()
      .references(() => currency.code),
    initial_balance_minor: integer('initial_balance_minor').notNull().default(0),
    credit_limit_minor: integer('credit_limit_minor'),
    icon: text('icon'),
    color: text('color'),
    archived_at: integer('archived_at'),
    group_id: text('group_id').references(() => account_group.id, { onDelete: 'set null' }),
    ...syncColumns,
    sort_order: integer('sort_order').notNull().default(0),
  },
  (t) => [index('idx_account_book').on(t.book_id, t.archived_at).where(live)],
);

export const transfer_link = sqliteTable('transfer_link', {
  id: text('id').primaryKey(),
  book_id: text('book_id')
    .notNull()
    .references(() => book.id, { onDelete: 'cascade' }),
  source_transaction_id: text('source_transaction_id').notNull(),
  target_transaction_id: text('target_transaction_id').notNull(),
  exchange_rate: text('exchange_rate'),
  fee_minor: integer('fee_minor').notNull().default(0),
  ...syncColumns,
});

export const recurring_transaction = sqliteTable(
  'recurring_transaction',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    template: text('template').notNull(),
    schedule: text('schedule').notNull(),
    next_run_at: integer('next_run_at').notNull(),
    last_run_at: integer('last_run_at'),
    active: integer('active').notNull().default(1),
    notify: integer('notify').notNull().default(1),
    ...syncColumns,
  },
  (t) => [index('idx_recurring_next_run').on(t.next_run_at).where(sql`active = 1 AND deleted_at IS NULL`)],
);

export const import_batch = sqliteTable('import_batch', {
  id: text('id').primaryKey(),
  book_id: text('book_id')
    .notNull()
    .references(() => book.id, { onDelete: 'cascade' }),
  source: text('source').notNull(),
  file_name: text('file_name').notNull(),
  record_count: integer('record_count').notNull(),
  imported_at: integer('imported_at').notNull(),
  status: text('status', { enum: IMPORT_BATCH_STATUSES }).notNull(),
  note: text('note'),
  ...syncColumns,
});

export const transaction = sqliteTable(
  'transaction',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    account_id: text('account_id')
      .notNull()
      .references(() => account.id, { onDelete: 'restrict' }),
    category_id: text('category_id'),
    counterparty_id: text('counterparty_id').references(() => counterparty.id, { onDelete: 'set null' }),
    kind: text('kind', { enum: TRANSACTION_KINDS }).notNull(),
    amount_minor: integer('amount_minor').notNull(),
    currency: text('currency')
      .notNull()
      .references(() => currency.code),
    occurred_at: integer('occurred_at').notNull(),
    description: text('description'),
    transfer_link_id: text('transfer_link_id').references(() => transfer_link.id, { onDelete: 'set null' }),
    recurring_source_id: text('recurring_source_id').references(() => recurring_transaction.id, {
      onDelete: 'set null',
    }),
    import_batch_id: text('import_batch_id').references(() => import_batch.id, { onDelete: 'set null' }),
    is_pending: integer('is_pending').notNull().default(0),
    ...syncColumns,
    attributes: text('attributes'),
    // The database keeps no check on this list; the application writes only these two.
    status: text('status', { enum: TRANSACTION_STATUSES }).notNull().default('completed'),
    expected_at: integer('expected_at'),
    description_norm: text('description_norm'),
  },
  (t) => [
    foreignKey({
      columns: [t.book_id, t.category_id],
      foreignColumns: [category.book_id, category.id],
    }).onDelete('no action'),
    check('chk_tx_amount_nonzero', sql`amount_minor != 0`),
    check('chk_tx_transfer_link', sql`(kind = 'transfer') = (transfer_link_id IS NOT NULL)`),
    // Every column the period sums read, so they never visit the table's rows.
    index('idx_tx_book_occurred_sums')
      .on(
        t.book_id,
        t.occurred_at,
        t.status,
        t.kind,
        t.amount_minor,
        t.currency,
        t.account_id,
        t.category_id,
        t.counterparty_id,
        t.id,
        t.deleted_at,
      )
      .where(live),
    index('idx_tx_account_occurred').on(t.account_id, t.occurred_at).where(live),
    index('idx_tx_category_occurred').on(t.category_id, t.occurred_at).where(live),
    index('idx_tx_recurring_source').on(t.recurring_source_id).where(sql`recurring_source_id IS NOT NULL`),
    index('idx_tx_import_batch').on(t.import_batch_id).where(sql`import_batch_id IS NOT NULL`),
    index('idx_tx_category_id').on(t.category_id).where(sql`category_id IS NOT NULL`),
    index('idx_tx_counterparty_id').on(t.counterparty_id).where(sql`counterparty_id IS NOT NULL`),
    index('idx_tx_transfer_link_id').on(t.transfer_link_id).where(sql`transfer_link_id IS NOT NULL`),
    index('idx_tx_status_expected')
      .on(t.book_id, t.status, t.expected_at)
      .where(sql`deleted_at IS NULL AND status = 'planned'`),
    index('idx_tx_book_status_account_amount')
      .on(t.book_id, t.status, t.account_id, t.amount_minor)
      .where(live),
    index('idx_tx_book_counterparty_amount').on(t.book_id, t.counterparty_id, t.amount_minor).where(live),
  ],
);

export const transaction_split = sqliteTable(
  'transaction_split',
  {
    id: text('id').primaryKey(),
    transaction_id: text('transaction_id')
      .notNull()
      .references(() => transaction.id, { onDelete: 'cascade' }),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    category_id: text('category_id'),
    tag_id: text('tag_id').references(() => tag.id, { onDelete: 'set null' }),
    amount_minor: integer('amount_minor').notNull(),
    note: text('note'),
    ...syncColumns,
  },
  (t) => [
    foreignKey({
      columns: [t.book_id, t.category_id],
      foreignColumns: [category.book_id, category.id],
    }).onDelete('no action'),
    index('idx_split_category_id').on(t.category_id).where(sql`category_id IS NOT NULL`),
    index('idx_split_tag_id').on(t.tag_id).where(sql`tag_id IS NOT NULL`),
  ],
);

export const transaction_tag = sqliteTable(
  'transaction_tag',
  {
    id: text('id').primaryKey(),
    transaction_id: text('transaction_id')
      .notNull()
      .references(() => transaction.id, { onDelete: 'cascade' }),
    tag_id: text('tag_id')
      .notNull()
      .references(() => tag.id, { onDelete: 'cascade' }),
    ...syncColumns,
  },
  (t) => [uniqueIndex('uniq_transaction_tag_active').on(t.transaction_id, t.tag_id).where(live)],
);

export const attachment = sqliteTable(
  'attachment',
  {
    id: text('id').primaryKey(),
    transaction_id: text('transaction_id')
      .notNull()
      .references(() => transaction.id, { onDelete: 'cascade' }),
    kind: text('kind', { enum: ATTACHMENT_KINDS }).notNull(),
    mime_type: text('mime_type').notNull(),
    byte_size: integer('byte_size').notNull(),
    sha256: text('sha256').notNull(),
    storage_uri: text('storage_uri').notNull(),
    cloud_uri: text('cloud_uri'),
    ...syncColumns,
    original_filename: text('original_filename'),
  },
  (t) => [index('idx_attachment_tx').on(t.transaction_id).where(live)],
);

export const import_record = sqliteTable('import_record', {
  id: text('id').primaryKey(),
  import_batch_id: text('import_batch_id')
    .notNull()
    .references(() => import_batch.id, { onDelete: 'cascade' }),
  row_index: integer('row_index').notNull(),
  raw_data: text('raw_data').notNull(),
  transaction_id: text('transaction_id').references(() => transaction.id, { onDelete: 'set null' }),
  error: text('error'),
  ...syncColumns,
});

export const budget = sqliteTable(
  'budget',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    name: text('name').notNull(),
    period: text('period', { enum: BUDGET_PERIODS }).notNull(),
    period_start: integer('period_start'),
    period_end: integer('period_end'),
    limit_minor: integer('limit_minor').notNull(),
    currency: text('currency')
      .notNull()
      .references(() => currency.code),
    rollover: integer('rollover').notNull().default(0),
    notify_at_pct: integer('notify_at_pct').notNull().default(80),
    ...syncColumns,
  },
  (t) => [index('idx_budget_book').on(t.book_id).where(live)],
);

export const budget_category = sqliteTable(
  'budget_category',
  {
    id: text('id').primaryKey(),
    budget_id: text('budget_id')
      .notNull()
      .references(() => budget.id, { onDelete: 'cascade' }),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    category_id: text('category_id').notNull(),
    ...syncColumns,
  },
  (t) => [
    foreignKey({
      columns: [t.book_id, t.category_id],
      foreignColumns: [category.book_id, category.id],
    }).onDelete('cascade'),
  ],
);

export const budget_tag = sqliteTable('budget_tag', {
  id: text('id').primaryKey(),
  budget_id: text('budget_id')
    .notNull()
    .references(() => budget.id, { onDelete: 'cascade' }),
  tag_id: text('tag_id')
    .notNull()
    .references(() => tag.id, { onDelete: 'cascade' }),
  ...syncColumns,
});

export const budget_counterparty = sqliteTable('budget_counterparty', {
  id: text('id').primaryKey(),
  budget_id: text('budget_id')
    .notNull()
    .references(() => budget.id, { onDelete: 'cascade' }),
  counterparty_id: text('counterparty_id')
    .notNull()
    .references(() => counterparty.id, { onDelete: 'cascade' }),
  ...syncColumns,
});

export const cashback_rule = sqliteTable(
  'cashback_rule',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    account_id: text('account_id')
      .notNull()
      .references(() => account.id, { onDelete: 'cascade' }),
    category: text('category'),
    counterparty_id: text('counterparty_id').references(() => counterparty.id, { onDelete: 'cascade' }),
    pct: real('pct').notNull(),
    period_kind: text('period_kind', { enum: CASHBACK_PERIOD_KINDS }).notNull(),
    period_until: integer('period_until'),
    monthly_limit_minor: integer('monthly_limit_minor'),
    ...syncColumns,
  },
  (t) => [
    check('chk_cashback_rule_pct', sql`pct >= 0 AND pct <= 100`),
    check('chk_cashback_rule_period_until', sql`(period_kind = 'until') = (period_until IS NOT NULL)`),
    check('chk_cashback_rule_target_xor', sql`(category IS NULL) <> (counterparty_id IS NULL)`),
    index('idx_cashback_rule_book_account').on(t.book_id, t.account_id).where(live),
    index('idx_cashback_rule_account_id').on(t.account_id),
    index('idx_cashback_rule_book_counterparty')
      .on(t.book_id, t.counterparty_id)
      .where(sql`deleted_at IS NULL AND counterparty_id IS NOT NULL`),
  ],
);

export const planned_transaction_link = sqliteTable(
  'planned_transaction_link',
  {
    id: text('id').primaryKey(),
    planned_transaction_id: text('planned_transaction_id')
      .notNull()
      .references(() => transaction.id, { onDelete: 'cascade' }),
    actual_transaction_id: text('actual_transaction_id')
      .notNull()
      .references(() => transaction.id, { onDelete: 'cascade' }),
    amount_minor: integer('amount_minor').notNull(),
    ...syncColumns,
  },
  (t) => [
    check('chk_plan_link_amount_positive', sql`amount_minor > 0`),
    index('idx_plan_link_planned').on(t.planned_transaction_id).where(live),
    index('idx_plan_link_actual').on(t.actual_transaction_id).where(live),
  ],
);

export const cross_book_transfer_link = sqliteTable(
  'cross_book_transfer_link',
  {
    id: text('id').primaryKey(),
    source_book_id: text('source_book_id').notNull(),
    source_transaction_id: text('source_transaction_id').notNull(),
    target_book_id: text('target_book_id').notNull(),
    target_transaction_id: text('target_transaction_id').notNull(),
    ...syncColumns,
  },
  (t) => [
    check('chk_cb_link_books_distinct', sql`source_book_id != target_book_id`),
    index('idx_cb_link_source_tx').on(t.source_transaction_id),
    index('idx_cb_link_target_tx').on(t.target_transaction_id),
    index('idx_cb_link_source_book').on(t.source_book_id).where(live),
    index('idx_cb_link_target_book').on(t.target_book_id).where(live),
  ],
);

export const sync_event = sqliteTable(
  'sync_event',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    seq: integer('seq').notNull(),
    table_name: text('table_name').notNull(),
    row_id: text('row_id').notNull(),
    op: text('op', { enum: SYNC_OPS }).notNull(),
    payload: text('payload').notNull(),
    hlc: text('hlc').notNull(),
    device_id: text('device_id').notNull(),
    actor_member_id: text('actor_member_id'),
    created_at: integer('created_at').notNull(),
  },
  (t) => [
    index('idx_sync_event_seq').on(t.book_id, t.seq),
    // The inserts read from their rows (payload '@' and a `journal_shape` id), found by row.
    index('idx_sync_event_kept').on(t.row_id).where(sql`substr(payload, 1, 1) = '@'`),
  ],
);

/** The lists of fields that inserts read from their rows carry, by id. */
export const journal_shape = sqliteTable(
  'journal_shape',
  {
    id: integer('id').primaryKey(),
    table_name: text('table_name').notNull(),
    fields: text('fields').notNull(),
  },
  (t) => [unique().on(t.table_name, t.fields)],
);

export const sync_cursor = sqliteTable(
  'sync_cursor',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id')
      .notNull()
      .references(() => book.id, { onDelete: 'cascade' }),
    remote_device_id: text('remote_device_id').notNull(),
    last_seen_seq: integer('last_seen_seq').notNull(),
    last_seen_at: integer('last_seen_at').notNull(),
  },
  (t) => [uniqueIndex('uniq_sync_cursor').on(t.book_id, t.remote_device_id)],
);

/**
 * The field clocks that differ from their row's base clock. The view `field_clock` reads them
 * together with the base clocks, one row a field as this table's.
 */
export const field_clock_stored = sqliteTable(
  'field_clock_stored',
  {
    table_name: text('table_name').notNull(),
    row_id: text('row_id').notNull(),
    field_name: text('field_name').notNull(),
    hlc: text('hlc').notNull(),
    device_id: text('device_id').notNull(),
  },
  (t) => [primaryKey({ columns: [t.table_name, t.row_id, t.field_name] })],
);

/** An inserted row's clock, for the columns whose bits `columns_mask` holds (see `clock_column`). */
export const row_base_clock = sqliteTable(
  'row_base_clock',
  {
    table_name: text('table_name').notNull(),
    row_id: text('row_id').notNull(),
    hlc: text('hlc').notNull(),
    device_id: text('device_id').notNull(),
    columns_mask: integer('columns_mask').notNull(),
  },
  (t) => [primaryKey({ columns: [t.table_name, t.row_id] })],
);

/** The bit of each column a base clock may cover; a column without one keeps stored clocks. */
export const clock_column = sqliteTable(
  'clock_column',
  {
    table_name: text('table_name').notNull(),
    field_name: text('field_name').notNull(),
    bit: integer('bit').notNull(),
  },
  (t) => [primaryKey({ columns: [t.table_name, t.field_name] })],
);

export const sync_dead_letter = sqliteTable(
  'sync_dead_letter',
  {
    id: text('id').primaryKey(),
    book_id: text('book_id').notNull(),
    seq: integer('seq').notNull(),
    table_name: text('table_name').notNull(),
    row_id: text('row_id').notNull(),
    op: text('op', { enum: SYNC_OPS }).notNull(),
    error: text('error').notNull(),
    created_at: integer('created_at').notNull(),
  },
  (t) => [index('idx_sync_dead_letter_book').on(t.book_id, t.seq)],
);

export const app_setting = sqliteTable('app_setting', {
  key: text('key').primaryKey(),
  value: text('value').notNull(),
  updated_at: integer('updated_at').notNull(),
});

export const snapshot = sqliteTable('snapshot', {
  id: text('id').primaryKey(),
  kind: text('kind', { enum: SNAPSHOT_KINDS }).notNull(),
  created_at: integer('created_at').notNull(),
  file_path: text('file_path').notNull(),
  byte_size: integer('byte_size').notNull(),
  note: text('note'),
});

/** Every table object, keyed by its SQL name. */
export const schema = {
  device,
  member,
  book,
  book_membership,
  currency,
  exchange_rate,
  category,
  tag,
  counterparty,
  account_group,
  account,
  transfer_link,
  recurring_transaction,
  import_batch,
  transaction,
  transaction_split,
  transaction_tag,
  attachment,
  import_record,
  budget,
  budget_category,
  budget_tag,
  budget_counterparty,
  cashback_rule,
  planned_transaction_link,
  cross_book_transfer_link,
  sync_event,
  journal_shape,
  sync_cursor,
  field_clock_stored,
  row_base_clock,
  clock_column,
  sync_dead_letter,
  app_setting,
  snapshot,
};

export type Schema = typeof schema;
export type TableName = keyof Schema;
