// CoinKeeper's CSV export and its QIF export.

import { parseDateCell, SlashEvidence, type SlashOrder, slashFields, twoDigitYear } from '../cells';
import { CSV_ONLY_BLANK_LINES, CsvParseError } from '../csv';
import { csvRecords } from '../csv-stream';
import { dropControls } from '../text';
import {
  type ByteSource,
  MAX_RECORD_CHARS,
  recordTooLong,
  TEXT_CHUNK_BYTES,
  textLines,
  utf8Chunks,
} from '../text-stream';
import type { ImportParseResult, ImportRow } from '../types';
import { splitCategory } from './category-names';
import { dateOf, dateWithTimeCell, importerAmount } from './cell-values';
import { askDateOrder, slashOrderFrom, slashOrderOf } from './date-order';
import { looksLikeQif } from './detect';
import * as HEADERS from './header-aliases';
import { cellAt, matchColumns, missingFields, normHeader } from './header-columns';
import { ImportCollector, ZERO_AMOUNT_ERROR } from './import-collector';
import { causeOf, hintCurrency, ImporterError, type ImportParseInput } from './importer-input';
import { joinNonEmpty, splitTags, withTags } from './note-text';

export const SOURCE = 'coinkeeper';
export const LABEL = 'CoinKeeper';

const FIELDS = {
  // CoinKeeper's own Russian export names its date column «Данные».
  date: ['date', 'дата', 'данные'],
  time: HEADERS.TIME,
  type: HEADERS.KIND,
  accountName: HEADERS.FROM_ACCOUNT,
  accountToName: [...HEADERS.TO_ACCOUNT, 'переводна', 'перевод на', 'счёт назначения', 'счетназначения'],
  categoryName: HEADERS.CATEGORY,
  amount: ['amount', 'sum', 'сумма', 'сумма операции'],
  currency: HEADERS.CURRENCY,
  comment: ['comment', 'note', 'memo', 'description', 'комментарий', 'описание'],
  tags: HEADERS.TAGS,
  // The real export: "Из" and "В" are the source and the target, a category for an expense's
  // target and an income's source, an account for a transfer's both.
  from: ['из', 'from'],
  to: ['в', 'to'],
  amountTo: ['сумма в др.валюте', 'суммавдрвалюте'],
  currencyTo: ['др.валюта', 'дрвалюта'],
  note: ['заметка', 'note'],
} as const;

export const TAGS_WARNING =
  'Теги CoinKeeper экспортированы в текст описания (`#тег`). При необходимости заведите теги в квор.ва вручную и проставьте на операциях.';

type Kind = 'expense' | 'income' | 'transfer' | 'adjustment' | null;

function kindOf(type: string): Kind {
  const t = normHeader(type);
  if (['expense', 'расход', 'outcome'].includes(t)) return 'expense';
  if (['income', 'доход'].includes(t)) return 'income';
  if (['transfer', 'перевод', 'trf'].includes(t)) return 'transfer';
  if (['adjustment', 'корректировка', 'баланс', 'balance'].includes(t)) return 'adjustment';
  return null;
}

/** Goals and piggy banks become savings accounts. */
export function accountKind(name: string): string | undefined {
  const first = (name.trim().split(/\s+/)[0] ?? '').toLowerCase();
  return /^(?:goal|savings|цель|цели|копилк[аи]?)$/.test(first) ? 'savings' : undefined;
}

function looksLikeText(bytes: Uint8Array): boolean {
  const head = bytes.subarray(0, Math.min(256, bytes.length, 1024));
  return !head.includes(0);
}

export async function parse(input: ImportParseInput): Promise<ImportParseResult> {
  const rows: ImportRow[] = [];
  const walker = walk(input);
  for (let step = walker.next(); ; step = walker.next()) {
    if (step.done) return { ...step.value, rows };
    for (const r of step.value) rows.push(r);
  }
}

/**
 * The file a record at a time: each step gives the rows of one record, and the end the rest of
 * the result (its rows handed over already), so a caller may keep no rows at all.
 */
export function* walk(input: ImportParseInput): Generator<ImportRow[], ImportParseResult> {
  const name = input.fileName.toLowerCase();
  if (looksLikeQif(name, input.bytes.subarray(0, 256))) return yield* walkQif(input);
  if (!name.endsWith('.csv') && !name.endsWith('.txt') && !looksLikeText(input.bytes)) {
    throw new ImporterError(
      `Файл «${input.fileName}» не похож на CSV или QIF CoinKeeper — поддерживаются только текстовые форматы.`,
    );
  }
  const unreadable = (e: unknown) =>
    new ImporterError(`Не удалось прочитать CSV CoinKeeper «${input.fileName}»: ${causeOf(e)}`);
  const found: { delimiter?: string } = {};
  const records = csvRecords(utf8Chunks(input.source ?? input.bytes), found, undefined, true);
  let head: string[] | undefined;
  try {
    head = records.next().value ?? undefined;
    // A spreadsheet program's "sep=," line comes before the header.
    if (head !== undefined && SEP_LINE.test(head.join(found.delimiter ?? ','))) {
      do head = records.next().value ?? undefined;
      while (head !== undefined && head.length === 0);
    }
    if (head === undefined) throw new CsvParseError(CSV_ONLY_BLANK_LINES);
  } catch (e) {
    throw unreadable(e);
  }
  const table = { headers: head.map((h) => h.trim()), delimiter: found.delimiter as string };
  const cols = matchColumns(table.headers, FIELDS, true);
  if (cols.from >= 0 && cols.to >= 0) {
    return yield* walkSections(input, records, table, cols, unreadable);
  }
  const missing = missingFields(cols, ['date', 'amount']);
  if (missing.length > 0) {
    throw new ImporterError(
      `Не похоже на выгрузку CoinKeeper: в файле «${input.fileName}» нет колонок ${missing.join(', ')}.`,
    );
  }
  const hint = hintCurrency(input);
  // This layout writes the day first; the file's own dates or the user's answer say otherwise.
  const dates = slashOrderOf(columnCells(input, cols.date), input.hints?.dateOrder, 'day-first');
  const c = new ImportCollector(accountKind);
  let tagged = false;
  for (;;) {
    let next: IteratorResult<string[]>;
    try {
      next = records.next();
    } catch (e) {
      throw unreadable(e);
    }
    if (next.done) break;
    yield c.take();
    const row = next.value;
    if (row.length === 0) continue;
    const raw = row.join(table.delimiter);
    const get = (f: keyof typeof FIELDS) => cellAt(row, cols[f]);
    const at = dateWithTimeCell(get('date'), get('time'), dates.order);
    if (at === null) {
      c.skip(raw, `Не распознана дата «${get('date')}»`);
      continue;
    }
    const amount = importerAmount(get('amount'));
    if (amount === null) {
      c.skip(raw, `Не распознана сумма «${get('amount')}»`);
      continue;
    }
    let kind = kindOf(get('type'));
    if (kind === null || kind === 'adjustment') kind = amount < 0 ? 'expense' : 'income';
    const currency = get('currency') || hint;
    const tags = splitTags(get('tags'));
    if (tags.length > 0) tagged = true;
    const comment = get('comment');
    const from = get('accountName');
    const to = get('accountToName');
    if (kind === 'transfer') {
      if (from === '' || to === '') {
        c.skip(raw, 'Перевод без одного из счетов — пропущено');
        continue;
      }
      if (from !== to && amount === 0) {
        c.skip(raw, 'Перевод без суммы или даты — пропущено');
        continue;
      }
      const tail = withTags(comment || null, tags);
      const description = `Перевод: ${from} → ${to}${tail ? ` · ${tail}` : ''}`;
      const abs = Math.abs(amount);
      c.transfer(
        raw,
        { account: from, currency, amountMinor: abs },
        { account: to, currency, amountMinor: abs },
        at,
        description,
      );
      continue;
    }
    if (from === '') {
      c.skip(raw, 'Не указан счёт операции — пропущено');
      continue;
    }
    if (amount === 0) {
      c.skip(raw, 'Не распознаны сумма или дата');
      continue;
    }
    const category = get('categoryName');
    c.draft(
      raw,
      { account: from, currency, kind, amountMinor: amount, at },
      withTags(comment || null, tags),
      category === '' ? undefined : splitCategory(category, ':'),
    );
  }
  yield c.take();
  const result = c.result(SOURCE, LABEL, { extraWarnings: tagged ? [TAGS_WARNING] : [] });
  return askDateOrder(result, dates, (text, order) => dateWithTimeCell(text, '', order));
}

/** One column's cells of every record below the header (and the "sep=" line before it). */
function* columnCells(input: ImportParseInput, column: number): Generator<string> {
  let ahead = 1;
  for (const row of csvRecords(utf8Chunks(input.source ?? input.bytes), {}, undefined, true)) {
    if (ahead > 0) {
      ahead -= 1;
      if (SEP_LINE.test(row.join(','))) ahead = 1;
      continue;
    }
    yield row[column] ?? '';
  }
}

const SEP_LINE = /^\s*sep=.?\s*$/i;

/**
 * CoinKeeper's own CSV: operations under "Данные","Тип","Из","В",…, month first ("3/1/2019")
 * unless a date says otherwise, then sections of accounts and categories after a blank line.
 */
function* walkSections(
  input: ImportParseInput,
  records: Generator<string[]>,
  table: { headers: string[]; delimiter: string },
  cols: Record<keyof typeof FIELDS, number>,
  unreadable: (e: unknown) => ImporterError,
): Generator<ImportRow[], ImportParseResult> {
  const { dates, accounts, categories } = sectionFacts(input, cols.date);
  const order = dates.order;
  // A name the file lists as a category and not as an account is no side of a transfer.
  const categoryOnly = (name: string) => categories.has(name) && !accounts.has(name);
  const hint = hintCurrency(input);
  const c = new ImportCollector(accountKind);
  let tagged = false;
  for (;;) {
    let next: IteratorResult<string[]>;
    try {
      next = records.next();
    } catch (e) {
      throw unreadable(e);
    }
    // The operations end at the first blank line: the sections after it are lists, not records.
    if (next.done || next.value.length === 0) break;
    yield c.take();
    const row = next.value;
    const raw = row.join(table.delimiter);
    const get = (f: keyof typeof FIELDS) => cellAt(row, cols[f]);
    const at = slashOrIsoDate(get('date'), order);
    if (at === null) {
      c.skip(raw, `Не распознана дата «${get('date')}»`);
      continue;
    }
    const amount = importerAmount(get('amount'));
    if (amount === null || amount === 0) {
      c.skip(raw, amount === null ? `Не распознана сумма «${get('amount')}»` : ZERO_AMOUNT_ERROR);
      continue;
    }
    const kind = kindOf(get('type'));
    const currency = get('currency') || hint;
    const tags = splitTags(get('tags'));
    if (tags.length > 0) tagged = true;
    const text = withTags(get('note') || get('comment') || null, tags);
    const from = get('from');
    const to = get('to');
    if (kind === 'transfer') {
      if (from === '' || to === '') {
        c.skip(raw, 'Перевод без одного из счетов — пропущено');
        continue;
      }
      const notAccount = [from, to].find(categoryOnly);
      if (notAccount !== undefined) {
        c.skip(raw, `Перевод, где «${notAccount}» — категория, а не счёт, — пропущено`);
        continue;
      }
      c.transferBetween(
        raw,
        { from, to, amountMinor: amount, currency, at, text },
        { amountMinor: importerAmount(get('amountTo')), currency: get('currencyTo') },
      );
      continue;
    }
    const income = kind === 'income' || (kind === null && amount > 0);
    c.fromTo(raw, income, { from, to, amountMinor: amount, currency, at, text }, ':');
  }
  yield c.take();
  const result = c.result(SOURCE, LABEL, { extraWarnings: tagged ? [TAGS_WARNING] : [] });
  return askDateOrder(result, dates, (text, o) => slashOrIsoDate(text, o));
}

/**
 * What the whole file says before its rows are read: its slash dates' order (month first, as
 * CoinKeeper writes, unless a date shows day first) and the names its sections list as accounts
 * and as categories.
 */
function sectionFacts(
  input: ImportParseInput,
  column: number,
): { dates: { order: SlashOrder; sample: string | null }; accounts: Set<string>; categories: Set<string> } {
  const evidence = new SlashEvidence();
  const accounts = new Set<string>();
  const categories = new Set<string>();
  let ahead = 1;
  let rows = true;
  let list: Set<string> | null = null;
  let listHeader = false;
  for (const row of csvRecords(utf8Chunks(input.source ?? input.bytes), {}, undefined, true)) {
    // The header, and the "sep=" line before it.
    if (ahead > 0) {
      ahead -= 1;
      if (SEP_LINE.test(row.join(','))) ahead = 1;
      continue;
    }
    if (row.length === 0) {
      rows = false;
      listHeader = true;
      list = null;
      continue;
    }
    if (rows) {
      evidence.add(row[column] ?? '');
      continue;
    }
    const name = (row[0] ?? '').trim();
    if (listHeader) {
      listHeader = false;
      const title = name.toLocaleLowerCase('ru');
      list =
        title === 'счета' || title === 'accounts'
          ? accounts
          : title === 'категории' || title === 'categories'
            ? categories
            : null;
      continue;
    }
    if (list && name !== '') list.add(name);
  }
  return { dates: slashOrderFrom(evidence, input.hints?.dateOrder, 'month-first'), accounts, categories };
}

function slashOrIsoDate(text: string, order: SlashOrder): number | null {
  return slashFields(text) ? parseDateCell(text, order === 'day-first') : dateWithTimeCell(text, '');
}

// Quicken pads a one-digit day or month with a space ("8/ 1/97") and writes a year of this
// century after an apostrophe ("1/ 1'00").
const QIF_SLASH = /^(\d{1,2})\s*\/\s*(\d{1,2})\s*(\/|')\s*(\d{2}|\d{4})$/;

/** The two leading numbers of a QIF slash date, to tell the file's order. */
export function qifSlashFields(text: string): [number, number] | null {
  const m = QIF_SLASH.exec(text.trim());
  return m ? [Number(m[1]), Number(m[2])] : null;
}

/**
 * QIF dates: M/D/Y or M/D'YY (month first unless the file shows day first), D.M.YYYY, or
 * YYYY-MM-DD. A two-digit year takes the century rule of every other reader: 97 is 1997.
 */
export function qifDate(text: string, order: SlashOrder = 'month-first'): number | null {
  const t = text.trim();
  let m = QIF_SLASH.exec(t);
  if (m) {
    const y = Number(m[4]);
    const year = y >= 100 ? y : m[3] === "'" ? 2000 + y : twoDigitYear(y);
    const [a, b] = [Number(m[1]), Number(m[2])];
    return order === 'day-first' ? dateOf(year, b, a) : dateOf(year, a, b);
  }
  m = /^(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})$/.exec(t);
  if (m) return dateOf(twoDigitYear(Number(m[3])), Number(m[2]), Number(m[1]));
  m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  if (m) return dateOf(Number(m[1]), Number(m[2]), Number(m[3]));
  return null;
}

/**
 * The order of a QIF's slash dates: a first field above 12 anywhere means day first. The
 * sample is a date that reads both ways when no date tells the order.
 */
export function qifDateOrder(bytes: ByteSource): { order: SlashOrder; sample: string | null } {
  let dayFirst = false;
  let monthFirst = false;
  let sample: string | null = null;
  for (const line of textLines(utf8Chunks(bytes))) {
    if (line.charCodeAt(0) !== 0x44 /* D */) continue;
    const f = qifSlashFields(line.slice(1));
    if (!f) continue;
    if (f[0] > 12) dayFirst = true;
    else if (f[1] > 12) monthFirst = true;
    else if (sample === null && f[0] !== f[1]) sample = line.slice(1).trim();
    if (dayFirst && monthFirst) break;
  }
  // Dates that contradict each other: those read against the order are refused, never swapped.
  const order = dayFirst && !monthFirst ? 'day-first' : 'month-first';
  return { order, sample: dayFirst || monthFirst ? null : sample };
}

/**
 * A QIF amount in minor units. A lone comma followed by one or two digits is the decimal
 * separator ("-150,50" is -150.50); otherwise commas group thousands ("1,234.56").
 */
export function qifAmount(text: string): number | null {
  let t = text.replace(/\s/g, '');
  const dot = t.lastIndexOf('.');
  const comma = t.lastIndexOf(',');
  if (dot >= 0 && comma > dot) t = t.replace(/\./g, '').replace(/,/g, '.');
  else if (dot < 0 && comma >= 0 && t.indexOf(',') === comma && /,\d{1,2}$/.test(t)) t = t.replace(',', '.');
  else t = t.replace(/,/g, '');
  return importerAmount(t);
}

interface QifSplit {
  category: string;
  amount?: string;
  memo?: string;
}

interface QifRecord {
  lines: string[];
  date?: string;
  amount?: string;
  payee?: string;
  memo?: string;
  category?: string;
  splits?: QifSplit[];
}

export const QIF_DEFAULT_ACCOUNT = 'Основной';
export const QIF_LABEL = 'QIF';
export const qifNoAccountWarning = (name: string) =>
  `В файле нет блока !Account: операции без счёта записаны на счёт «${name}».`;

export const QIF_SPLIT_REST_WARNING =
  'В файле есть разделённые операции, части которых не сходятся с их суммой: разница записана отдельной операцией с категорией записи.';
const qifDateAgainstOrder = (date: string, order: SlashOrder) =>
  `QIF-запись с датой «${date}», которой нет при порядке ${order === 'day-first' ? 'день/месяц/год' : 'месяц/день/год'} остальных дат файла — пропущено`;
export const QIF_OUTSIDE_BLOCK = 'QIF-запись вне !Account-блока — пропущено';
export const QIF_INVESTMENT_SKIPPED = 'Операция инвестиционного счёта (!Type:Invst) — не переносится';
export const QIF_INVESTMENT_WARNING =
  'Операции инвестиционных счетов (!Type:Invst: покупки, продажи, дивиденды) не переносятся: их суммы без цен и количества бумаг исказили бы остатки. Внесите их вручную.';
export const QIF_OPENING_BALANCE = 'Начальный остаток';

// The record lists of a QIF's account types; every other "!Type:" is a list (categories,
// classes, memorized payees, securities, prices), not operations.
const QIF_OPERATION_TYPES = new Set(['bank', 'cash', 'ccard', 'oth a', 'oth l', 'invoice']);

/** A QIF category without its class ("Food:Dining/Business" is "Food:Dining"). */
const withoutClass = (category: string): string => {
  const at = category.indexOf('/');
  return (at < 0 ? category : category.slice(0, at)).trim();
};

const ACCOUNT_LINE = new TextEncoder().encode('\n!Account');

/** Whether a line of the file starts with "!Account", looked for in its bytes a piece at a time. */
export function hasAccountBlock(bytes: ByteSource, step = TEXT_CHUNK_BYTES): boolean {
  const head = bytes.slice(0, 11);
  const start = head[0] === 0xef && head[1] === 0xbb && head[2] === 0xbf ? 3 : 0;
  if (ACCOUNT_LINE.subarray(1).every((b, i) => head[start + i] === b)) return true;
  for (let at = 0; at < bytes.length; at += step) {
    // Each piece reaches into the next by the sought bytes, so none is cut at a piece's end.
    const piece = bytes.slice(at, Math.min(bytes.length, at + step + ACCOUNT_LINE.length - 1));
    for (let i = piece.indexOf(0x0a); i >= 0; i = piece.indexOf(0x0a, i + 1)) {
      if (i + ACCOUNT_LINE.length > piece.length) break;
      if (ACCOUNT_LINE.every((b, k) => piece[i + k] === b)) return true;
    }
  }
  return false;
}

function* walkQif(input: ImportParseInput): Generator<ImportRow[], ImportParseResult> {
  const currency = hintCurrency(input);
  const c = new ImportCollector(accountKind);
  let inAccountBlock = false;
  let account: string | null = null;
  // A bank's QIF often has a "!Type:Bank" list and no account block: its records belong to the
  // account the import goes to. In a file with account blocks a record outside them has none.
  const blocks = hasAccountBlock(input.source ?? input.bytes);
  const detected = qifDateOrder(input.source ?? input.bytes);
  // Quicken writes the month first; when no date tells, the user may say otherwise.
  const order = input.hints?.dateOrder ?? detected.order;
  const fallbackAccount = input.hints?.defaultAccountId?.trim() || QIF_DEFAULT_ACCOUNT;
  let record: QifRecord = { lines: [] };
  let recordChars = 0;
  let lineNo = 0;
  let seen = 0;
  // What the records under the last "!Type:" are: operations, an investment account's, or a list.
  let section: 'operations' | 'investment' | 'list' = 'operations';
  // Between "!Option:AutoSwitch" and "!Clear:AutoSwitch" the "!Account" records are a list.
  let accountList = false;

  // One operation of the record, or one of its splits: a category, or another account in brackets.
  const operation = (
    raw: string,
    at: number,
    own: string,
    amount: number,
    categoryText: string,
    payee: string,
    memo: string,
  ) => {
    const category = withoutClass(categoryText);
    const target = /^\[(.+)\]$/.exec(category);
    if (target) {
      const to = (target[1] as string).trim();
      // "Opening Balance" into the account itself is its starting balance, not a transfer.
      if (payee.toLowerCase() === 'opening balance' && (to === own || !blocks)) {
        if (amount === 0) return c.skip(raw, ZERO_AMOUNT_ERROR);
        c.draft(
          raw,
          { account: own, currency, kind: amount < 0 ? 'expense' : 'income', amountMinor: amount, at },
          QIF_OPENING_BALANCE,
        );
        return;
      }
      const tail = joinNonEmpty([payee, memo]);
      const abs = Math.abs(amount);
      // The record's sign says which way the money went.
      const [from, into] = amount < 0 || abs === 0 ? [own, to] : [to, own];
      c.transfer(
        raw,
        { account: from, currency, amountMinor: abs },
        { account: into, currency, amountMinor: abs },
        at,
        `Перевод: ${from} → ${into}${tail ? ` · ${tail}` : ''}`,
      );
      return;
    }
    if (amount === 0) return c.skip(raw, 'QIF-запись без суммы — пропущено');
    c.payee(payee);
    c.draft(
      raw,
      { account: own, currency, kind: amount < 0 ? 'expense' : 'income', amountMinor: amount, at },
      joinNonEmpty([payee, memo]) || null,
      category === '' ? undefined : splitCategory(category, ':'),
    );
  };

  const complete = () => {
    const r = record;
    record = { lines: [] };
    recordChars = 0;
    if (section === 'list' || accountList) return;
    seen++;
    const raw = r.lines.join('\n');
    if (section === 'investment') {
      c.warn(QIF_INVESTMENT_WARNING);
      return c.skip(raw, QIF_INVESTMENT_SKIPPED);
    }
    const at = r.date === undefined ? null : qifDate(r.date, order);
    if (at === null) {
      const other: SlashOrder = order === 'day-first' ? 'month-first' : 'day-first';
      // A date the other order reads is the file's contradiction, not a missing date.
      if (r.date !== undefined && qifDate(r.date, other) !== null) {
        return c.skip(raw, qifDateAgainstOrder(r.date.trim(), order));
      }
      return c.skip(raw, 'QIF-запись без даты — пропущено');
    }
    const amount = r.amount === undefined ? null : qifAmount(r.amount);
    if (amount === null) return c.skip(raw, 'QIF-запись без суммы — пропущено');
    if (account === null) {
      if (blocks) return c.skip(raw, QIF_OUTSIDE_BLOCK);
      account = fallbackAccount;
      c.warn(qifNoAccountWarning(fallbackAccount));
    }
    const own = account;
    const payee = (r.payee ?? '').trim();
    const memo = (r.memo ?? '').trim();
    // A split record is one operation per split, each with its own category and amount, in the
    // same batch; the splits' amounts are the record's.
    const splits = (r.splits ?? []).map((p) => ({
      ...p,
      minor: p.amount === undefined ? null : qifAmount(p.amount),
    }));
    if (splits.length > 0 && splits.every((p) => p.minor !== null)) {
      let rest = amount;
      for (const p of splits) {
        rest -= p.minor as number;
        operation(raw, at, own, p.minor as number, p.category, payee, (p.memo ?? '').trim() || memo);
      }
      // The account moves by the record's total: what no split names keeps the record's category.
      if (rest !== 0) {
        c.warn(QIF_SPLIT_REST_WARNING);
        operation(raw, at, own, rest, (r.category ?? '').trim(), payee, memo);
      }
      return;
    }
    operation(raw, at, own, amount, (r.category ?? '').trim(), payee, memo);
  };

  let first = true;
  for (const line1 of textLines(utf8Chunks(input.source ?? input.bytes))) {
    let line0 = dropControls(line1);
    if (first) {
      first = false;
      if (line0.charCodeAt(0) === 0xfeff) line0 = line0.slice(1);
    }
    const line = line0.endsWith('\r') ? line0.slice(0, -1) : line0;
    lineNo++;
    if (line === '') continue;
    if (line.startsWith('!Type:')) {
      inAccountBlock = false;
      const type = line.slice(6).trim().toLowerCase();
      section = type === 'invst' ? 'investment' : QIF_OPERATION_TYPES.has(type) ? 'operations' : 'list';
      continue;
    }
    if (line.startsWith('!Option:AutoSwitch') || line.startsWith('!Clear:AutoSwitch')) {
      accountList = line.startsWith('!Option');
      continue;
    }
    if (line.startsWith('!Account')) {
      if (!accountList) inAccountBlock = true;
      continue;
    }
    // Other options ("!Option:MDY", "!Clear:…") hold no records.
    if (line.startsWith('!')) continue;
    if (inAccountBlock) {
      if (line.startsWith('N')) account = line.slice(1).trim() || account;
      else if (line.startsWith('^')) inAccountBlock = false;
      continue;
    }
    if (line.startsWith('^')) {
      // A "^" with no field before it is no record.
      if (record.lines.length === 0) continue;
      record.lines.push(line);
      complete();
      yield c.take();
      continue;
    }
    // Lines with no "^" after them make one record: it is bounded as one line is.
    recordChars += line.length + 1;
    if (recordChars > MAX_RECORD_CHARS) throw new ImporterError(recordTooLong(lineNo));
    record.lines.push(line);
    const value = line.slice(1);
    switch (line[0]) {
      case 'D':
        record.date = value;
        break;
      case 'T':
      case 'U':
        record.amount = value;
        break;
      case 'P':
        record.payee = value;
        break;
      case 'M':
        record.memo = value;
        break;
      case 'L':
        record.category = value;
        break;
      case 'S':
        record.splits ??= [];
        record.splits.push({ category: value.trim() });
        break;
      case '$': {
        const split = record.splits?.at(-1);
        if (split) split.amount = value;
        break;
      }
      case 'E': {
        const split = record.splits?.at(-1);
        if (split) split.memo = value;
        break;
      }
    }
  }
  if (record.date !== undefined || record.amount !== undefined) complete();
  if (seen === 0) {
    throw new ImporterError(`Не похоже на QIF-выгрузку CoinKeeper: «${input.fileName}» не содержит записей.`);
  }
  yield c.take();
  // A QIF may come from any program: it is announced as QIF, not as CoinKeeper's.
  const result = c.result(SOURCE, QIF_LABEL);
  const sample = detected.sample;
  if (sample !== null) {
    result.ambiguousDate = {
      sample,
      dayFirst: qifDate(sample, 'day-first'),
      monthFirst: qifDate(sample, 'month-first'),
      order,
    };
  }
  return result;
}
