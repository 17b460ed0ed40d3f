// The book data format 1.0: one book as one JSON document, and the errors its readers raise.
import { DOCUMENT_ARRAYS, type JsonRow } from './layouts';

export const DATA_FORMAT = 'quorva';
export const DATA_FORMAT_VERSION = '1.0';
/** Where the format's public description lives; the documentation base is a build setting's default. */
export const DOCS_BASE_URL = 'https://docs.quorva.app';
export const DATA_FORMAT_URL = `${DOCS_BASE_URL}/data-format/1.0`;

export const DEFAULT_APP_NAME = 'квор.ва';
export const DESKTOP_APP_NAME = 'квор.ва Desktop';
export const DEFAULT_APP_VERSION = '0.0.0';

export interface ExportedBy {
  app_name: string;
  app_version: string;
  device_id: string;
  device_name_hint?: string;
}

export interface DocumentScope {
  books: string[];
  include_attachments: boolean;
  include_archived: boolean;
}

/** The document: the fixed head, then one array per kind of row. */
export interface DataFormatDocument {
  format: string;
  format_version: string;
  format_url: string;
  exported_at: string;
  exported_by: ExportedBy;
  scope: DocumentScope;
  currencies: JsonRow[];
  books: JsonRow[];
  members: JsonRow[];
  book_memberships: JsonRow[];
  account_groups: JsonRow[];
  accounts: JsonRow[];
  categories: JsonRow[];
  tags: JsonRow[];
  counterparties: JsonRow[];
  transactions: JsonRow[];
  transaction_splits: JsonRow[];
  transaction_tags: JsonRow[];
  planned_transaction_links: JsonRow[];
  transfer_links: JsonRow[];
  cross_book_transfer_links: JsonRow[];
  attachments: JsonRow[];
  budgets: JsonRow[];
  budget_categories: JsonRow[];
  budget_tags: JsonRow[];
  cashback_rules: JsonRow[];
  recurring_transactions: JsonRow[];
  import_batches: JsonRow[];
  /** Beyond the 22 arrays: older documents lack them and older readers skip them. */
  budget_counterparties?: JsonRow[];
  import_records?: JsonRow[];
}

export type CollectedRows = Partial<Record<(typeof DOCUMENT_ARRAYS)[number], JsonRow[]>>;

export interface DocumentMeta {
  deviceId: string;
  appName?: string;
  appVersion?: string;
  deviceNameHint?: string;
  includeAttachments?: boolean;
  includeArchived?: boolean;
  /** The time of writing; now unless given (tests and de-duplication fix it). */
  exportedAt?: number;
}

export function buildDataFormatDocument(rows: CollectedRows, meta: DocumentMeta): DataFormatDocument {
  const exportedBy: ExportedBy = {
    app_name: meta.appName ?? DEFAULT_APP_NAME,
    app_version: meta.appVersion ?? DEFAULT_APP_VERSION,
    device_id: meta.deviceId,
  };
  if (meta.deviceNameHint !== undefined) exportedBy.device_name_hint = meta.deviceNameHint;
  const head = {
    format: DATA_FORMAT,
    format_version: DATA_FORMAT_VERSION,
    format_url: DATA_FORMAT_URL,
    exported_at: new Date(meta.exportedAt ?? Date.now()).toISOString(),
    exported_by: exportedBy,
    scope: {
      books: (rows.books ?? []).map((b) => String(b.id)),
      include_attachments: meta.includeAttachments ?? false,
      include_archived: meta.includeArchived ?? true,
    },
  };
  const arrays: Record<string, JsonRow[]> = {};
  for (const name of DOCUMENT_ARRAYS) arrays[name] = rows[name] ?? [];
  return { ...head, ...arrays } as unknown as DataFormatDocument;
}

/** Row counts of a written document and the byte length of its compact text. */
export interface SnapshotStats {
  transactions: number;
  accounts: number;
  categories: number;
  tags: number;
  counterparties: number;
  transferLinks: number;
  budgets: number;
  recurringTransactions: number;
  importBatches: number;
  members: number;
  attachments: number;
  customCurrencies: number;
  jsonBytes: number;
}

export function snapshotStats(doc: DataFormatDocument, jsonBytes: number): SnapshotStats {
  return {
    transactions: doc.transactions.length,
    accounts: doc.accounts.length,
    categories: doc.categories.length,
    tags: doc.tags.length,
    counterparties: doc.counterparties.length,
    transferLinks: doc.transfer_links.length,
    budgets: doc.budgets.length,
    recurringTransactions: doc.recurring_transactions.length,
    importBatches: doc.import_batches.length,
    members: doc.members.length,
    attachments: doc.attachments.length,
    customCurrencies: doc.currencies.filter((c) => c.is_custom === true).length,
    jsonBytes,
  };
}

// ---- errors

export class BookNotFoundError extends Error {
  override name = 'BookNotFoundError';
  constructor(readonly bookId: string) {
    super(`Книга ${bookId} не найдена в локальной БД`);
  }
}

/** The container's bytes are not a snapshot this reader can open. */
export class SnapshotContainerError extends Error {
  override name = 'SnapshotContainerError';
}

/** The document is not one this reader may restore; nothing was written. */
export class SnapshotFormatError extends Error {
  override name = 'SnapshotFormatError';
  constructor(
    message: string,
    readonly value?: unknown,
  ) {
    super(message);
  }
}

export const MSG_ZIP_WITHOUT_DATA = 'Snapshot zip без data.json';
export const msgNotOurFormat = (format: unknown) =>
  `Snapshot blob — не формат данных квор.ва: format=${String(format)}`;
export const msgUnsupportedVersion = (version: unknown) =>
  `Snapshot в версии формата ${String(version)}: эта версия приложения читает только версии 1.x`;
export const msgBookMissing = (bookId: string, ids: readonly string[]) =>
  `Snapshot не содержит книгу ${bookId}: books=${ids.join(',')}`;
export const msgBadIso = (text: unknown) => `Невалидная ISO-дата в snapshot: ${String(text)}`;
export const msgBadField = (array: string, field: string, id: unknown) =>
  `Snapshot повреждён: ${array}.${field} недопустимо (строка ${String(id)})`;
export const msgForeignRow = (array: string, field: string, id: unknown) =>
  `Snapshot повреждён: ${array}.${field} ссылается на строку вне книги (строка ${String(id)})`;
export const msgBadDigest = (id: unknown) =>
  `Snapshot повреждён: у вложения ${String(id)} недопустимый SHA-256 или storage_uri`;
export const MSG_NOT_A_DOCUMENT = 'Snapshot повреждён: документ не является объектом JSON';
export const msgTooLarge = (limit: number) =>
  `Snapshot слишком большой: после распаковки больше ${limit} байт`;
export const msgTooManyEntries = (limit: number) => `Snapshot zip содержит больше ${limit} файлов`;
export const MSG_NOT_GZIP = 'Snapshot blob не является ни ZIP, ни gzip';
