// The shapes every import reader, importer and apply handler shares.
import type {
  ImportRow,
  RowPages,
  SuggestedAccount,
  SuggestedCategory,
  SuggestedCounterparty,
} from '@repositories/import-batches';

export type { ImportDraftTransaction, ImportRow } from '@repositories/import-batches';

/** The result of every generic reader. */
export interface TabularData {
  headers: string[];
  rows: string[][];
  /** The field separator the text used; TAB for spreadsheets, "," for JSON. */
  delimiter: string;
  sourceLabel?: string;
  sheetName?: string;
  sheetCount?: number;
}

export type ColumnTarget =
  | 'ignore'
  | 'date'
  | 'amount'
  | 'amount-minor'
  | 'amount-debit'
  | 'amount-credit'
  | 'description'
  | 'category'
  | 'counterparty'
  | 'account'
  | 'account-target'
  | 'currency'
  | 'kind';

/** Column index to its meaning. */
export type ColumnMapping = Record<number, ColumnTarget>;

export interface ImportPreviewRow {
  raw: string;
  date: number | null;
  amountMinor: number | null;
  sign: -1 | 0 | 1 | null;
  description: string | null;
  categoryName: string | null;
  counterpartyName: string | null;
  accountName: string | null;
  accountTargetName: string | null;
  isTransfer: boolean;
  error: string | null;
  /** The row's own currency code, when a column gives one. */
  currency?: string | null;
  /**
   * The incoming side of a transfer whose outgoing side is in the file too (this program's own
   * export writes both): the transfer is made once, from the outgoing side.
   */
  pairedLeg?: boolean;
}

export type GenericSource = 'csv' | 'json' | 'xlsx';

export interface GenericImportRequest {
  fileName: string;
  source: GenericSource;
  /** The chosen default account, "" when none. */
  accountId: string;
  currency: string;
  mapping: ColumnMapping;
  /** Every converted row, not only the ones shown: read page by page from the file by the wizard. */
  previewRows: ImportPreviewRow[] | RowPages<ImportPreviewRow>;
  /** The same rows grouped as the first pass treats them (`nameGroupsOf`), when the reader gives them. */
  nameGroups?: RowPages<ImportNameGroup>;
}

/** Rows that the apply's first pass treats alike: one of them, with how many there are. */
export interface ImportNameGroup {
  row: ImportPreviewRow;
  count: number;
}

export interface ImportParseResult {
  source: string;
  sourceLabel: string;
  rows: ImportRow[];
  warnings: string[];
  suggestedAccounts: SuggestedAccount[];
  suggestedCategories: SuggestedCategory[];
  suggestedCounterparties?: SuggestedCounterparty[];
  /**
   * A slash date that reads both ways when no date of the file tells the order, with both
   * readings (null where an order cannot read it) and the order the rows were read in.
   */
  ambiguousDate?: {
    sample: string;
    dayFirst: number | null;
    monthFirst: number | null;
    order: 'day-first' | 'month-first';
  };
}

export interface ParserImportRequest {
  source: string;
  sourceLabel: string;
  fileName: string;
  /** The importer's result; its `rows` stay empty when `rows` reads them from the file. */
  result: ImportParseResult;
  rows?: RowPages<ImportRow>;
  /** How many of the rows hold a draft, counted when the file was read. */
  drafts?: number;
  /** How many transfers those drafts make (two drafts each). */
  transfers?: number;
}

/**
 * A picked file: a text file as its undecoded bytes (the import's worker decodes them) or as text
 * already decoded, a spreadsheet as its bytes; either's bytes may come as a blob, which the page
 * hands to the worker without holding them.
 */
export type PickedImportFile =
  | { name: string; kind: 'csv' | 'json'; text: string }
  | { name: string; kind: 'csv' | 'json' | 'xlsx'; bytes: Uint8Array }
  | { name: string; kind: 'csv' | 'json' | 'xlsx'; blob: Blob };
