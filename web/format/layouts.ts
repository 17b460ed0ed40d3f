// The row layouts of the book data format: which columns travel, in which order, as which JSON
// type, and how a document's row turns back into column values. One table drives both ways, so
// the writer and the reader cannot drift apart.

/**
 * text, int (a whole number), num (any finite number), bool (0/1 column, JSON boolean), iso (a
 * time always present), isoNull (a time written as null when empty); a slot is a field the
 * collector builds itself (lists, parsed JSON) and the row reader does not take from the layout.
 */
export type FieldKind = 'text' | 'int' | 'num' | 'bool' | 'iso' | 'isoNull' | 'slot';

export interface FieldSpec {
  /** Field name in the document; the column has the same name. */
  f: string;
  k: FieldKind;
  /** Left out of the row when the column is NULL; absent reads as NULL (or `d`). */
  opt?: boolean;
  /** The value an absent field takes when read (the column's default). */
  d?: string | number;
  /**
   * A field later writers add and older documents lack: absent reads as NULL (or `d`) even for
   * a field that is always written.
   */
  ext?: boolean;
}

const t = (f: string, extra: Partial<FieldSpec> = {}): FieldSpec => ({ f, k: 'text', ...extra });
const o = (f: string, k: FieldKind = 'text'): FieldSpec => ({ f, k, opt: true });
const i = (f: string, extra: Partial<FieldSpec> = {}): FieldSpec => ({ f, k: 'int', ...extra });
const b = (f: string, extra: Partial<FieldSpec> = {}): FieldSpec => ({ f, k: 'bool', ...extra });
const iso = (f: string): FieldSpec => ({ f, k: 'iso' });
const isoNull = (f: string): FieldSpec => ({ f, k: 'isoNull' });
/** A field beyond the first layouts, left out when NULL; older documents do not have it. */
const x = (f: string, k: FieldKind = 'text'): FieldSpec => ({ f, k, opt: true, ext: true });
const slot = (f: string): FieldSpec => ({ f, k: 'slot', opt: true });
const STAMPS = [iso('created_at'), iso('updated_at')];

export const LAYOUTS = {
  currencies: [t('code'), t('name'), t('symbol'), i('minor_unit', { d: 2 }), b('is_custom'), ...STAMPS],
  books: [
    t('id'),
    t('name'),
    t('kind'),
    t('default_currency'),
    o('icon'),
    o('color'),
    isoNull('archived_at'),
    ...STAMPS,
    // The business passport.
    x('legal_name'),
    x('inn'),
    x('ogrn'),
    x('kpp'),
    x('tax_regime'),
    { f: 'vat_enabled', k: 'bool', ext: true },
    x('bank_bik'),
    x('bank_account'),
    x('main_account_id'),
  ],
  members: [t('id'), t('display_name'), o('avatar_color'), o('cloud_user_id'), ...STAMPS],
  book_memberships: [
    t('id'),
    t('book_id'),
    t('member_id'),
    t('role'),
    iso('joined_at'),
    ...STAMPS,
    x('member_hint_display_name'),
    x('member_hint_email'),
  ],
  account_groups: [t('id'), t('book_id'), t('name'), i('sort_order', { d: 0 }), ...STAMPS],
  accounts: [
    t('id'),
    t('book_id'),
    t('name'),
    t('kind'),
    t('currency'),
    i('initial_balance_minor', { d: 0 }),
    o('credit_limit_minor', 'int'),
    o('icon'),
    o('color'),
    isoNull('archived_at'),
    o('group_id'),
    i('sort_order', { d: 0 }),
    ...STAMPS,
  ],
  categories: [
    t('id'),
    t('book_id'),
    o('parent_id'),
    t('name'),
    t('kind'),
    o('icon'),
    o('color'),
    i('sort_order', { d: 0 }),
    ...STAMPS,
  ],
  tags: [t('id'), t('book_id'), t('name'), o('color'), ...STAMPS],
  counterparties: [
    t('id'),
    t('book_id'),
    o('parent_id'),
    t('name'),
    t('kind', { d: 'other' }),
    o('inn'),
    o('note'),
    o('icon'),
    o('color'),
    // Written only for favourites; see serialiseRow.
    b('is_favorite'),
    ...STAMPS,
    x('ogrn'),
    x('kpp'),
    x('address'),
    x('egrul_status'),
    x('legal_form'),
  ],
  transactions: [
    t('id'),
    t('book_id'),
    t('account_id'),
    o('category_id'),
    o('counterparty_id'),
    t('kind'),
    i('amount_minor'),
    t('currency'),
    iso('occurred_at'),
    o('description'),
    o('transfer_link_id'),
    o('recurring_source_id'),
    o('import_batch_id'),
    b('is_pending'),
    slot('tags'),
    slot('attributes'),
    ...STAMPS,
    { f: 'status', k: 'text', ext: true, d: 'completed' },
    x('expected_at', 'iso'),
  ],
  transaction_splits: [
    t('id'),
    t('transaction_id'),
    o('category_id'),
    o('tag_id'),
    i('amount_minor'),
    o('note'),
    ...STAMPS,
  ],
  transaction_tags: [t('id'), t('transaction_id'), t('tag_id'), ...STAMPS],
  planned_transaction_links: [
    t('id'),
    t('planned_transaction_id'),
    t('actual_transaction_id'),
    i('amount_minor'),
    ...STAMPS,
  ],
  transfer_links: [
    t('id'),
    t('book_id'),
    t('source_transaction_id'),
    t('target_transaction_id'),
    o('exchange_rate'),
    i('fee_minor', { d: 0 }),
    ...STAMPS,
  ],
  cross_book_transfer_links: [
    t('id'),
    t('source_book_id'),
    t('source_transaction_id'),
    t('target_book_id'),
    t('target_transaction_id'),
    ...STAMPS,
  ],
  attachments: [
    t('id'),
    t('transaction_id'),
    t('kind'),
    t('mime_type'),
    i('byte_size'),
    t('sha256'),
    t('storage_uri'),
    o('cloud_uri'),
    o('original_filename'),
    ...STAMPS,
  ],
  budgets: [
    t('id'),
    t('book_id'),
    t('name'),
    t('period'),
    isoNull('period_start'),
    isoNull('period_end'),
    i('limit_minor'),
    t('currency'),
    b('rollover'),
    i('notify_at_pct', { d: 80 }),
    slot('categories'),
    slot('tags'),
    ...STAMPS,
  ],
  budget_categories: [t('id'), t('budget_id'), t('category_id'), ...STAMPS],
  budget_tags: [t('id'), t('budget_id'), t('tag_id'), ...STAMPS],
  cashback_rules: [
    t('id'),
    t('book_id'),
    t('account_id'),
    o('category'),
    o('counterparty_id'),
    { f: 'pct', k: 'num' },
    t('period_kind'),
    isoNull('period_until'),
    o('monthly_limit_minor', 'int'),
    ...STAMPS,
  ],
  recurring_transactions: [
    t('id'),
    t('book_id'),
    slot('template'),
    slot('schedule'),
    iso('next_run_at'),
    isoNull('last_run_at'),
    b('active'),
    b('notify'),
    ...STAMPS,
  ],
  import_batches: [
    t('id'),
    t('book_id'),
    t('source'),
    t('file_name'),
    i('record_count'),
    iso('imported_at'),
    t('status'),
    o('note'),
    ...STAMPS,
  ],
  budget_counterparties: [t('id'), t('budget_id'), t('counterparty_id'), ...STAMPS],
  import_records: [
    t('id'),
    t('import_batch_id'),
    i('row_index'),
    t('raw_data'),
    o('transaction_id'),
    o('error'),
    ...STAMPS,
  ],
} as const satisfies Record<string, readonly FieldSpec[]>;

export type ArrayName = keyof typeof LAYOUTS;

/** The 22 arrays of the format, in document order. */
export const FORMAT_ARRAYS = [
  'currencies',
  'books',
  'members',
  'book_memberships',
  'account_groups',
  'accounts',
  'categories',
  'tags',
  'counterparties',
  'transactions',
  'transaction_splits',
  'transaction_tags',
  'planned_transaction_links',
  'transfer_links',
  'cross_book_transfer_links',
  'attachments',
  'budgets',
  'budget_categories',
  'budget_tags',
  'cashback_rules',
  'recurring_transactions',
  'import_batches',
] as const satisfies readonly ArrayName[];

/** Arrays this writer adds after the 22; readers that do not know them skip them. */
export const EXTRA_ARRAYS = [
  'budget_counterparties',
  'import_records',
] as const satisfies readonly ArrayName[];

export const DOCUMENT_ARRAYS: readonly ArrayName[] = [...FORMAT_ARRAYS, ...EXTRA_ARRAYS];

/** The table each array's rows live in. */
export const TABLE_OF: Record<ArrayName, string> = {
  currencies: 'currency',
  books: 'book',
  members: 'member',
  book_memberships: 'book_membership',
  account_groups: 'account_group',
  accounts: 'account',
  categories: 'category',
  tags: 'tag',
  counterparties: 'counterparty',
  transactions: 'transaction',
  transaction_splits: 'transaction_split',
  transaction_tags: 'transaction_tag',
  planned_transaction_links: 'planned_transaction_link',
  transfer_links: 'transfer_link',
  cross_book_transfer_links: 'cross_book_transfer_link',
  attachments: 'attachment',
  budgets: 'budget',
  budget_categories: 'budget_category',
  budget_tags: 'budget_tag',
  cashback_rules: 'cashback_rule',
  recurring_transactions: 'recurring_transaction',
  import_batches: 'import_batch',
  budget_counterparties: 'budget_counterparty',
  import_records: 'import_record',
};

/** Slots that are columns of their table (parsed JSON); the lists are not. */
const COLUMN_SLOTS = new Set(['attributes', 'template', 'schedule']);

/** The columns read from the database for an array, in layout order. */
export const columnsOf = (name: ArrayName): string[] =>
  (LAYOUTS[name] as readonly FieldSpec[])
    .filter((s) => s.k !== 'slot' || COLUMN_SLOTS.has(s.f))
    .map((s) => s.f);

const DAY_MS = 86_400_000;
// The last second this form covers: 9999-12-31T23:59:59.999Z.
const FOUR_DIGIT_YEARS_END = 253_402_300_800_000;
const DIGITS2 = Array.from({ length: 100 }, (_, n) => String(n).padStart(2, '0'));
const DIGITS3 = Array.from({ length: 1000 }, (_, n) => String(n).padStart(3, '0'));
// A book's times fall on a few thousand days: each day's "YYYY-MM-DDT" is made once.
const dayPrefixes = new Map<number, string>();

/** As Date's toISOString (which a large book would call hundreds of thousands of times). */
export function toIso(ms: number): string {
  if (!Number.isInteger(ms) || ms < 0 || ms >= FOUR_DIGIT_YEARS_END) return new Date(ms).toISOString();
  const day = Math.floor(ms / DAY_MS);
  let prefix = dayPrefixes.get(day);
  if (prefix === undefined) {
    if (dayPrefixes.size >= 20_000) dayPrefixes.clear();
    prefix = new Date(day * DAY_MS).toISOString().slice(0, 11);
    dayPrefixes.set(day, prefix);
  }
  let rest = ms - day * DAY_MS;
  const h = Math.floor(rest / 3_600_000);
  rest -= h * 3_600_000;
  const m = Math.floor(rest / 60_000);
  rest -= m * 60_000;
  const sec = Math.floor(rest / 1000);
  return `${prefix}${DIGITS2[h]}:${DIGITS2[m]}:${DIGITS2[sec]}.${DIGITS3[rest - sec * 1000]}Z`;
}

export type JsonRow = Record<string, unknown>;

const NO_SLOTS: Record<string, unknown> = {};

/**
 * The writer of an array's document rows from database rows given as values in `columnsOf`
 * order, fields in layout order; `slots` gives the value of each slot field (undefined leaves
 * it out). Made once per array: a large book's rows then cost no lookups by name.
 */
export function rowSerialiser(
  name: ArrayName,
): (values: readonly unknown[], slots?: Record<string, unknown>) => JsonRow {
  const columns = columnsOf(name);
  const plan = (LAYOUTS[name] as readonly FieldSpec[]).map((spec) => ({
    spec,
    at: spec.k === 'slot' ? -1 : columns.indexOf(spec.f),
  }));
  return (values, slots = NO_SLOTS) => {
    const out: JsonRow = {};
    for (const { spec, at } of plan) {
      if (spec.k === 'slot') {
        const s = slots[spec.f];
        if (s !== undefined) out[spec.f] = s;
        continue;
      }
      const v = values[at];
      if (spec.f === 'is_favorite') {
        if (Number(v) === 1) out.is_favorite = true;
        continue;
      }
      if (v === null || v === undefined) {
        if (spec.opt) continue;
        out[spec.f] = spec.k === 'bool' ? false : null;
        continue;
      }
      switch (spec.k) {
        case 'bool':
          out[spec.f] = Number(v) === 1;
          break;
        case 'iso':
        case 'isoNull':
          out[spec.f] = toIso(Number(v));
          break;
        case 'int':
        case 'num':
          out[spec.f] = Number(v);
          break;
        default:
          out[spec.f] = String(v);
      }
    }
    return out;
  };
}
