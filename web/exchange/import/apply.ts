// The three apply handlers of an import: the generic path (mapped rows), an importer's result,
// and the rollback of a batch. They take everything they touch as parameters, so the root
// controller wires them and tests drive them against the headless host.

import { guessColorIdByCategory, guessIconKeyByName } from '@base/name-guess';
import { createAccount } from '@repositories/accounts';
import { createCategory } from '@repositories/categories';
import { createCounterparty, normalizeCounterpartyName } from '@repositories/counterparties';
import { currencyCodes } from '@repositories/currency-reads';
import {
  applyImportBatch,
  arrayPages,
  eachPage,
  finishImportBatch,
  IMPORT_ACCOUNT_COLOURS,
  ImportDraftError,
  type ImportRow,
  importParsedResult,
  isRowPages,
  type RowPages,
  rollbackImportBatch,
  rollbackUnfinishedImport,
  type SuggestedCategory,
} from '@repositories/import-batches';
import type { CategoryKind } from '@repositories/rows';
import type { Db, WriteContext } from '@repositories/statements';
import { createTransfer } from '@repositories/transfers';
import { t } from '@ui/i18n';
import { categoryPath } from './importers/category-names';
import { transferLegOf } from './importers/import-collector';
import { currencyMismatch, unknownCurrency } from './mapping';
import type {
  GenericImportRequest,
  ImportNameGroup,
  ImportParseResult,
  ImportPreviewRow,
  ParserImportRequest,
} from './types';

export interface ProgressStage {
  key: string;
  label: string;
  sublabel: string;
}

/** What the progress view shows while an import runs. */
export interface RunningProgress {
  stages: ProgressStage[];
  stageIndex: number;
  /** Overall, 0..1. */
  progress: number;
}

export interface NamedRow {
  id: string;
  name: string;
  parent_id?: string | null;
}
export interface AccountRef extends NamedRow {
  currency: string;
}

export type BannerKind = 'success' | 'warning' | 'error';

export interface ImportApplyContext {
  db: Db;
  ctx(): WriteContext;
  bookId: string;
  /** The book's live lists, as the root controller holds them. */
  accounts: readonly AccountRef[];
  categories: readonly (NamedRow & { kind?: string })[];
  counterparties: readonly NamedRow[];
  autobackup: { onImport: boolean; onImportRollback: boolean };
  takeSnapshot(kind: 'import' | 'pre-rollback'): Promise<unknown>;
  reloadBackups(): Promise<void>;
  setProgress(progress: RunningProgress | null): void;
  reloadBook(): Promise<void>;
  signalDataChange(): void;
  closeWizard(): void;
  banner(kind: BannerKind, text: string): void;
  /** Closes an error banner once the action it reported has succeeded. */
  clearError?(): void;
  /** The error humanizer with an action phrase. */
  humanize(error: unknown, action: string): string;
  log(message: string, ...details: unknown[]): void;
  /** A sync pass when the book has a cloud connection; absent otherwise. */
  syncPass?: () => Promise<void>;
  sleep?: (ms: number) => Promise<void>;
}

/** The pages of `source`, each one changed by `map` as it is read. */
function pagesOf<T, U>(
  source: readonly T[] | RowPages<T>,
  map: (page: readonly T[]) => U[] | Promise<U[]>,
): RowPages<U> {
  const pages = isRowPages(source) ? source : arrayPages(source);
  return {
    total: pages.total,
    open() {
      const cursor = pages.open();
      return {
        async next() {
          const page = await cursor.next();
          return page === null ? null : map(page);
        },
        close: () => cursor.close?.(),
      };
    },
  };
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
// Yields to the event loop at most once a frame, so the progress is drawn without a timer's
// minimum delay added to every one of thousands of reports.
let lastYield = 0;
const yieldToLoop = async () => {
  const now = performance.now();
  if (now - lastYield < 16) return;
  await new Promise<void>((r) => setTimeout(r, 0));
  lastYield = performance.now();
};
// A name read back from a book may be null (a NUL stored before the readers dropped it): it
// matches nothing instead of stopping every later import.
const lower = (s: string | null | undefined) => (s ?? '').trim().toLocaleLowerCase('ru');
const operationsN = (count: number) => t('import.run.operations', { count });
/** "из N …": the genitive after "из" takes "операции" / "строки" for one, the plural otherwise. */
const operationsOf = (count: number) => t('import.run.ofOperations', { count });
const rowsOf = (count: number) => t('import.run.ofRows', { count });
const clamp = (f: number) => Math.max(0, Math.min(1, f));

class StagedProgress {
  private index = 0;
  constructor(
    private readonly stages: ProgressStage[],
    private readonly bounds: number[],
    private readonly set: (p: RunningProgress | null) => void,
  ) {}
  report(key: string, fraction: number, sublabel?: string) {
    const i = this.stages.findIndex((s) => s.key === key);
    if (i < 0) return;
    this.index = i;
    const b0 = this.bounds[i] as number;
    const b1 = this.bounds[i + 1] as number;
    const stages =
      sublabel === undefined ? this.stages : this.stages.map((s, k) => (k === i ? { ...s, sublabel } : s));
    this.set({ stages, stageIndex: this.index, progress: b0 + (b1 - b0) * clamp(fraction) });
  }
}

// The stages in the interface language at the import's start.
const stage = (key: string, name: string, sublabel = 'sublabel') => ({
  key,
  label: t(`import.run.stage.${name}.label`),
  sublabel: t(`import.run.stage.${name}.${sublabel}`),
});
const stageBackup = () => stage('backup', 'backup');
const stageAnalyze = () => stage('analyze', 'analyze');
const stageEntities = () => stage('entities', 'entities');
const stageTxRows = () => stage('tx', 'tx', 'rows');
const stageTxOps = () => stage('tx', 'tx', 'ops');
const stageDone = () => stage('done', 'done');

export const ROW_SKIP_INVALID = 'Невалидная строка';
export const ROW_SKIP_NO_ACCOUNT = 'Не задан счёт операции (нет default и нет колонки)';
export const ROW_SKIP_NO_TARGET = 'Не задан счёт назначения для перевода';
export const ROW_TRANSFER_NOTE = 'transfer (создан отдельно)';
export const ROW_PAIRED_LEG_NOTE = 'вторая часть перевода (перевод создан по первой)';
export { currencyMismatch, unknownCurrency };

const SOURCE_TITLES = { xlsx: 'Excel', json: 'JSON', csv: 'CSV' } as const;

export const knownCurrencies = (db: Db): Promise<Set<string>> => currencyCodes(db);

/**
 * A name split into path segments; empty segments dropped. A backslash before a separator's
 * character (or a backslash) keeps it in the name, as our own export writes "Кофе\\/чай".
 */
export function segments(name: string, separators: RegExp): string[] {
  const at = new RegExp(separators.source, 'y');
  const out: string[] = [];
  let part = '';
  for (let i = 0; i < name.length; ) {
    const c = name[i] as string;
    const next = name[i + 1];
    if (c === '\\' && next !== undefined && '\\/:›>'.includes(next)) {
      part += next;
      i += 2;
      continue;
    }
    at.lastIndex = i;
    const m = at.exec(name);
    if (m && m[0].length > 0) {
      out.push(part);
      part = '';
      i += m[0].length;
      continue;
    }
    part += c;
    i++;
  }
  out.push(part);
  return out.map((s) => s.trim()).filter((s) => s !== '');
}

/** Tree look-ups of named rows by full path and by (parent, name), lower-cased. */
class NamedTree {
  private readonly byPath = new Map<string, string>();
  private readonly byParent = new Map<string, string>();
  private readonly rows = new Map<string, NamedRow>();
  constructor(rows: readonly NamedRow[]) {
    for (const r of rows) this.rows.set(r.id, r);
    for (const r of rows) this.add(r);
  }
  private pathOf(r: NamedRow): string[] {
    const out: string[] = [];
    const seen = new Set<string>();
    for (
      let cur: NamedRow | undefined = r;
      cur && !seen.has(cur.id);
      cur = this.rows.get(cur.parent_id ?? '')
    ) {
      seen.add(cur.id);
      out.unshift(lower(cur.name));
    }
    return out;
  }
  add(r: NamedRow) {
    this.rows.set(r.id, r);
    const path = this.pathOf(r).join('\u0000');
    if (!this.byPath.has(path)) this.byPath.set(path, r.id);
    const key = `${r.parent_id ?? ''}\u0000${lower(r.name)}`;
    if (!this.byParent.has(key)) this.byParent.set(key, r.id);
  }
  path(parts: readonly string[]) {
    return this.byPath.get(parts.map(lower).join('\u0000'));
  }
  /** The first row of that name (and kind, when asked) in tree order: parents before children. */
  leaf(name: string, accept: (r: NamedRow) => boolean = () => true): string | undefined {
    const key = lower(name);
    if (key === '') return undefined;
    const children = new Map<string, NamedRow[]>();
    const roots: NamedRow[] = [];
    for (const r of this.rows.values()) {
      const parent = r.parent_id && this.rows.has(r.parent_id) ? r.parent_id : null;
      if (parent === null) roots.push(r);
      else children.set(parent, [...(children.get(parent) ?? []), r]);
    }
    const seen = new Set<string>();
    const visit = (list: readonly NamedRow[]): string | undefined => {
      for (const r of list) {
        if (seen.has(r.id)) continue;
        seen.add(r.id);
        if (lower(r.name) === key && accept(r)) return r.id;
        const found = visit(children.get(r.id) ?? []);
        if (found) return found;
      }
      return undefined;
    };
    return visit(roots);
  }
  child(parent: string | null, name: string) {
    return this.byParent.get(`${parent ?? ''}\u0000${lower(name)}`);
  }
  /** Walks a path from the root, creating what is missing. */
  async walk(parts: readonly string[], create: (name: string, parent: string | null) => Promise<NamedRow>) {
    let parent: string | null = null;
    for (let i = 0; i < parts.length; i++) {
      const name = parts[i] as string;
      let id: string | undefined = this.path(parts.slice(0, i + 1)) ?? this.child(parent, name);
      if (!id) {
        const created = await create(name, parent);
        this.add({ ...created, parent_id: parent });
        id = created.id;
      }
      parent = id;
    }
    return parent;
  }
}

export interface GenericImportCounts {
  rows: number;
  inserted: number;
  transfers: number;
  createdAccounts: number;
  parseError: number;
  noDate: number;
  noAmount: number;
  zeroAmount: number;
  noAccount: number;
  noTarget: number;
  transferFailed: number;
}

export function genericBannerText(
  source: GenericImportRequest['source'],
  c: GenericImportCounts,
  firstError?: string,
) {
  const parts = [
    t('import.run.generic', {
      source: SOURCE_TITLES[source],
      inserted: operationsN(c.inserted),
      rows: rowsOf(c.rows),
    }),
  ];
  if (c.transfers > 0) parts.push(t('import.run.transfers', { count: c.transfers }));
  if (c.createdAccounts > 0) parts.push(t('import.run.createdAccounts', { count: c.createdAccounts }));
  const reasons = [
    ['parseError', c.parseError],
    ['noDate', c.noDate],
    ['noAmount', c.noAmount],
    ['zeroAmount', c.zeroAmount],
    ['noAccount', c.noAccount],
    ['noTarget', c.noTarget],
    ['transferFailed', c.transferFailed],
  ] as const;
  const skipped = reasons
    .filter(([, n]) => n > 0)
    .map(
      ([reason, n]) =>
        `${t(`import.run.skip.${reason}`)}: ${n}${reason === 'transferFailed' && firstError ? ` (${firstError})` : ''}`,
    );
  if (skipped.length > 0) parts.push(t('import.run.skipped', { list: skipped.join(', ') }));
  return `${parts.join(' · ')}.`;
}

/** The backup the setting asks for before an import; a failure is logged and the import goes on. */
async function backupBeforeImport(app: ImportApplyContext, progress: StagedProgress): Promise<void> {
  progress.report('backup', 0);
  try {
    await app.takeSnapshot('import');
    await app.reloadBackups();
  } catch (e) {
    app.log('autobackup before import failed', e);
  }
}

export async function handleImportRows(
  app: ImportApplyContext,
  request: GenericImportRequest,
): Promise<void> {
  const sleep = app.sleep ?? defaultSleep;
  const withBackup = app.autobackup.onImport;
  const progress = new StagedProgress(
    [...(withBackup ? [stageBackup()] : []), stageAnalyze(), stageEntities(), stageTxRows(), stageDone()],
    withBackup ? [0, 0.1, 0.18, 0.6, 0.92, 1] : [0, 0.1, 0.55, 0.92, 1],
    app.setProgress,
  );
  // A batch whose transfers are still to come: taken back should anything fail before they are in.
  let open: string | null = null;
  try {
    if (withBackup) await backupBeforeImport(app, progress);
    progress.report('analyze', 0);
    const { db, bookId } = app;
    const currencies = await knownCurrencies(db);
    const currency = request.currency;

    const accountsByName = new Map<string, string>();
    for (const a of app.accounts)
      if (!accountsByName.has(lower(a.name))) accountsByName.set(lower(a.name), a.id);
    const counterparties = new NamedTree(app.counterparties);
    const byPlainName = new Map<string, string>();
    for (const c of app.counterparties) {
      if (!c.name) continue;
      const k = normalizeCounterpartyName(c.name);
      if (!byPlainName.has(k)) byPlainName.set(k, c.id);
    }
    const categories = new NamedTree(app.categories);
    const categoryKinds = new Map(app.categories.map((c) => [c.id, c.kind]));
    const accountCurrency = new Map(app.accounts.map((a) => [a.id, a.currency]));
    let createdAccounts = 0;

    const accountOf = async (name: string | null, rowCurrency = currency): Promise<string | null> => {
      const n = (name ?? '').trim();
      if (n === '') return request.accountId === '' ? null : request.accountId;
      const known = accountsByName.get(lower(n));
      if (known) return known;
      const color = IMPORT_ACCOUNT_COLOURS[createdAccounts % IMPORT_ACCOUNT_COLOURS.length];
      const created = await createAccount(
        db,
        { bookId, name: n, kind: 'bank', currency: rowCurrency, icon: 'wallet', color },
        app.ctx(),
      );
      createdAccounts++;
      accountsByName.set(lower(n), created.id);
      accountCurrency.set(created.id, rowCurrency);
      return created.id;
    };
    const counterpartyOf = async (name: string | null): Promise<string | null> => {
      const parts = segments(name ?? '', /:/);
      if (parts.length === 0) return null;
      const whole = counterparties.path(parts);
      if (whole) return whole;
      if (parts.length === 1) {
        const plain = byPlainName.get(normalizeCounterpartyName(parts[0] as string));
        if (plain) return plain;
      }
      return counterparties.walk(parts, async (n, parentId) => {
        const created = await createCounterparty(db, { bookId, name: n, parentId }, app.ctx());
        byPlainName.set(
          normalizeCounterpartyName(n),
          byPlainName.get(normalizeCounterpartyName(n)) ?? created.id,
        );
        return created;
      });
    };
    const categoryOf = async (name: string | null, negative: boolean): Promise<string | null> => {
      const parts = segments(name ?? '', /:|\/|›| > /);
      if (parts.length === 0) return null;
      const kind: CategoryKind = negative ? 'expense' : 'income';
      if (parts.length === 1) {
        // A leaf named alone is the book's category of that name and kind wherever it sits.
        const found = categories.leaf(parts[0] as string, (r) => categoryKinds.get(r.id) === kind);
        if (found) return found;
      }
      return categories.walk(parts, (n, parentId) =>
        createCategory(
          db,
          {
            bookId,
            parentId,
            name: n,
            kind,
            icon: guessIconKeyByName(n),
            color: guessColorIdByCategory(kind, n),
          },
          app.ctx(),
        ).then((created) => {
          categoryKinds.set(created.id, kind);
          return created;
        }),
      );
    };

    // The rows are read three times, a page at a time: to make what they name, to write them, and
    // to make their transfers. Look-ups are remembered by name, so every pass resolves a row alike.
    const source = request.previewRows;
    const total = isRowPages(source) ? source.total : source.length;
    const counts: GenericImportCounts = {
      rows: total,
      inserted: 0,
      transfers: 0,
      createdAccounts: 0,
      parseError: 0,
      noDate: 0,
      noAmount: 0,
      zeroAmount: 0,
      noAccount: 0,
      noTarget: 0,
      transferFailed: 0,
    };
    const remembered = <K, V>(find: (k: K) => Promise<V>) => {
      const seen = new Map<K, V>();
      return async (k: K): Promise<V> => {
        if (seen.has(k)) return seen.get(k) as V;
        const v = await find(k);
        seen.set(k, v);
        return v;
      };
    };
    const counterpartyByName = remembered(counterpartyOf);
    const categoryByName = remembered((key: string) => categoryOf(key.slice(1), key[0] === '-'));
    type Transfer = { from: string; to: string; amount: number; at: number; description: string | null };
    // `leg`: the incoming side of an exported transfer, its source and target as the transfer's.
    type Outcome = {
      row: ImportRow;
      skip?: keyof GenericImportCounts;
      transfer?: Transfer;
      leg?: true | Transfer;
    };
    // The first pass makes what the rows name. A transfer's target not yet in the book waits for
    // the incoming side's own row, which names it with its currency; it is made after the pass.
    let namesPass = true;
    const waitingTargets = new Map<string, { name: string; currency: string }>();
    const legKey = (from: string, to: string, at: number) => `${from}\u0000${to}\u0000${at}`;
    const classify = async (r: ImportPreviewRow): Promise<Outcome> => {
      if (r.error || r.date === null || r.amountMinor === null || r.amountMinor === 0) {
        const skip = r.error
          ? 'parseError'
          : r.date === null
            ? 'noDate'
            : r.amountMinor === null
              ? 'noAmount'
              : 'zeroAmount';
        return { row: { raw: r.raw, tx: null, error: r.error ?? ROW_SKIP_INVALID }, skip };
      }
      const rowCurrency = r.currency || currency;
      if (!currencies.has(rowCurrency)) {
        return { row: { raw: r.raw, tx: null, error: unknownCurrency(rowCurrency) }, skip: 'parseError' };
      }
      if (r.pairedLeg) {
        const note = { raw: r.raw, tx: null, error: ROW_PAIRED_LEG_NOTE };
        const own = await accountOf(r.accountName, rowCurrency);
        const name = (r.accountTargetName ?? '').trim();
        if (namesPass) {
          if (name !== '' && !accountsByName.has(lower(name)) && !waitingTargets.has(lower(name))) {
            waitingTargets.set(lower(name), { name, currency: rowCurrency });
          }
          return { row: note, leg: true };
        }
        const other = await accountOf(name, rowCurrency);
        if (!own || !other || own === other) return { row: note };
        const leg = {
          from: other,
          to: own,
          at: r.date,
          amount: Math.abs(r.amountMinor),
          description: r.description,
        };
        return { row: note, leg };
      }
      const account = await accountOf(r.accountName, rowCurrency);
      if (!account) return { row: { raw: r.raw, tx: null, error: ROW_SKIP_NO_ACCOUNT }, skip: 'noAccount' };
      const held = accountCurrency.get(account);
      if (held !== undefined && held !== rowCurrency) {
        return {
          row: { raw: r.raw, tx: null, error: currencyMismatch(rowCurrency, held) },
          skip: 'parseError',
        };
      }
      if (r.isTransfer) {
        const waiting = (r.accountTargetName ?? '').trim();
        if (namesPass && waiting !== '' && !accountsByName.has(lower(waiting))) {
          if (!waitingTargets.has(lower(waiting))) {
            waitingTargets.set(lower(waiting), { name: waiting, currency: rowCurrency });
          }
          const counted = { from: account, to: '', amount: 0, at: r.date, description: null };
          return { row: { raw: r.raw, tx: null, error: ROW_TRANSFER_NOTE }, transfer: counted };
        }
        const target = await accountOf(r.accountTargetName, rowCurrency);
        if (!target) return { row: { raw: r.raw, tx: null, error: ROW_SKIP_NO_TARGET }, skip: 'noTarget' };
        if (target !== account) {
          return {
            row: { raw: r.raw, tx: null, error: ROW_TRANSFER_NOTE },
            transfer: {
              from: account,
              to: target,
              amount: Math.abs(r.amountMinor),
              at: r.date,
              description: r.description,
            },
          };
        }
      }
      const negative = r.amountMinor < 0;
      const counterpartyId = await counterpartyByName(r.counterpartyName ?? '');
      const categoryId = await categoryByName(`${negative ? '-' : '+'}${r.categoryName ?? ''}`);
      return {
        row: {
          raw: r.raw,
          tx: {
            accountId: account,
            kind: negative ? 'expense' : 'income',
            amountMinor: Math.abs(r.amountMinor),
            currency: rowCurrency,
            occurredAt: r.date,
            ...(categoryId ? { categoryId } : {}),
            ...(counterpartyId ? { counterpartyId } : {}),
            ...(r.description ? { description: r.description } : {}),
          },
        },
      };
    };

    let seen = 0;
    let drafts = 0;
    let transferCount = 0;
    let legCount = 0;
    // Rows the reader grouped are classified once a group: the rows of a page cross from the
    // reader only to be written.
    const groups: RowPages<ImportNameGroup> =
      request.nameGroups ??
      pagesOf(source, (page) => page.map((row): ImportNameGroup => ({ row, count: 1 })));
    let reportAt = 0;
    for await (const page of eachPage(groups)) {
      for (const { row, count } of page) {
        if (seen >= reportAt) {
          progress.report('entities', seen / Math.max(1, total));
          await yieldToLoop();
          reportAt = seen - (seen % 200) + 200;
        }
        seen += count;
        const o = await classify(row);
        if (o.skip) counts[o.skip] += count;
        if (o.transfer) transferCount += count;
        if (o.leg) legCount += count;
        if (o.row.tx) drafts += count;
      }
    }
    for (const w of waitingTargets.values()) await accountOf(w.name, w.currency);
    namesPass = false;
    progress.report('entities', 1);
    counts.createdAccounts = createdAccounts;

    const rows = pagesOf(source, async (page) => {
      const out: ImportRow[] = [];
      for (const r of page) out.push((await classify(r)).row);
      return out;
    });
    const steps = total + transferCount;
    const txLabel = (done: number) =>
      steps === 0 ? t('import.run.stage.tx.rows') : t('import.run.stage.tx.rowsOf', { done, steps });
    progress.report('tx', 0, txLabel(0));
    const batch = await applyImportBatch(
      db,
      {
        bookId,
        source: request.source,
        fileName: request.fileName,
        rows,
        drafts,
        keepOpen: transferCount + legCount > 0,
        onProgress: async (done, of) => {
          progress.report('tx', (0.7 * done) / Math.max(1, of), txLabel(done));
          await yieldToLoop();
        },
      },
      app.ctx(),
    );
    if (transferCount + legCount > 0) open = batch.batchId;
    counts.inserted = batch.inserted;

    let transferCategory: string | null = null;
    const errors: string[] = [];
    let tried = 0;
    const make = async (t: Transfer, arrived: number | undefined) => {
      try {
        transferCategory ??= await transferCategoryId(app);
        await createTransfer(
          db,
          {
            bookId,
            sourceAccountId: t.from,
            targetAccountId: t.to,
            amountSourceMinor: t.amount,
            ...(arrived !== undefined ? { amountTargetMinor: arrived } : {}),
            occurredAt: t.at,
            description: t.description,
            categoryId: transferCategory,
            importBatchId: batch.batchId,
          },
          app.ctx(),
        );
        counts.transfers++;
      } catch (e) {
        counts.transferFailed++;
        if (errors.length < 3) errors.push(app.humanize(e, 'импортировать перевод'));
        app.log('[import] createTransfer failed:', e);
      }
      tried++;
      progress.report('tx', 0.7 + (0.3 * tried) / Math.max(tried, transferCount), txLabel(total + tried));
      if (tried % 50 === 0) await yieldToLoop();
    };
    const sameCurrency = (a: string, b: string) => accountCurrency.get(a) === accountCurrency.get(b);
    // Each outgoing side meets its incoming one (same source, target and time), whichever comes
    // first: a transfer between currencies takes the amount that arrived from it, and an incoming
    // side whose outgoing one is not in the file (an export of one account) is the transfer.
    const outgoing = new Map<string, Transfer[]>();
    const incoming = new Map<string, Transfer[]>();
    // Outgoing sides made at once (one currency), whose incoming side may still come.
    const made = new Map<string, Transfer[]>();
    const take = (map: Map<string, Transfer[]>, key: string) => {
      const list = map.get(key);
      const found = list?.shift();
      if (list?.length === 0) map.delete(key);
      return found;
    };
    const hold = (map: Map<string, Transfer[]>, key: string, t: Transfer) => {
      const list = map.get(key);
      if (list) list.push(t);
      else map.set(key, [t]);
    };
    const paired = (out: Transfer, leg: Transfer | undefined) =>
      make(out, leg && !sameCurrency(out.from, out.to) ? leg.amount : undefined);
    if (transferCount + legCount > 0) {
      for await (const page of eachPage(source)) {
        for (const r of page) {
          if (!r.isTransfer) continue;
          const o = await classify(r);
          if (o.transfer) {
            const key = legKey(o.transfer.from, o.transfer.to, o.transfer.at);
            const leg = take(incoming, key);
            // Between currencies the outgoing side waits for the amount that arrived.
            if (leg) await paired(o.transfer, leg);
            else if (!sameCurrency(o.transfer.from, o.transfer.to)) hold(outgoing, key, o.transfer);
            else {
              // Held only while incoming sides may come: a bank's file has none.
              if (legCount > 0) hold(made, key, o.transfer);
              await make(o.transfer, undefined);
            }
          } else if (o.leg && o.leg !== true) {
            const key = legKey(o.leg.from, o.leg.to, o.leg.at);
            const out = take(outgoing, key);
            if (out) await paired(out, o.leg);
            else if (!take(made, key)) hold(incoming, key, o.leg);
          }
        }
      }
    }
    for (const list of outgoing.values()) for (const t of list) await make(t, undefined);
    // A lone incoming side between currencies has no amount that left: it is refused with its
    // reason rather than made up.
    for (const list of incoming.values()) for (const t of list) await make(t, undefined);
    if (open) {
      await finishImportBatch(db, open);
      open = null;
    }

    progress.report('done', 1);
    await sleep(350);
    await app.reloadBook();
    app.signalDataChange();
    app.setProgress(null);
    app.closeWizard();
    app.log('[import] result', counts);
    app.banner(
      counts.inserted > 0 ? 'success' : 'warning',
      genericBannerText(request.source, counts, errors[0]),
    );
  } catch (e) {
    if (open) await takeBack(app, open);
    app.setProgress(null);
    app.banner('error', draftText(e) ?? app.humanize(e, 'импортировать файл'));
  }
}

/** The banner of a draft the batch refused, when its problem has a text of its own. */
const draftText = (e: unknown): string | null =>
  e instanceof ImportDraftError && e.key ? t(e.key, e.values) : null;

/** An unfinished batch of a failed apply, taken back at once rather than at the next start. */
async function takeBack(app: ImportApplyContext, batchId: string): Promise<void> {
  try {
    await rollbackUnfinishedImport(app.db, batchId, app.ctx());
    await app.reloadBook();
  } catch (e) {
    app.log('[import] taking back an unfinished batch failed; the next start does it', e);
  }
}

async function transferCategoryId(app: ImportApplyContext): Promise<string> {
  const found = app.categories.find((c) => lower(c.name) === 'перевод');
  if (found) return found.id;
  const created = await createCategory(
    app.db,
    { bookId: app.bookId, name: 'Перевод', kind: 'transfer', icon: 'exchange', color: 'taupe' },
    app.ctx(),
  );
  return created.id;
}

/**
 * Drafts the database would refuse become row errors before anything is written: a zero amount,
 * an unknown currency, a missing date or account. Suggested accounts in an unknown currency are
 * dropped with them.
 */
export function checkParsedResult(
  result: ImportParseResult,
  currencies: ReadonlySet<string>,
): ImportParseResult {
  return {
    ...checkedSuggestions(result, currencies),
    rows: result.rows.map((r) => checkParsedRow(r, currencies)),
  };
}

/** One row of `checkParsedResult`, for rows that come in pages. */
export function checkParsedRow(r: ImportRow, currencies: ReadonlySet<string>): ImportRow {
  const tx = r.tx;
  if (!tx) return r;
  let error: string | null = null;
  if (!Number.isFinite(tx.occurredAt)) error = 'Не распознана дата';
  else if (!Number.isSafeInteger(tx.amountMinor) || tx.amountMinor === 0) error = 'Нулевая сумма — пропущено';
  else if (!currencies.has(tx.currency)) error = unknownCurrency(tx.currency);
  else if (typeof tx.accountId !== 'string' || tx.accountId === '' || blankPendingAccount(tx.accountId))
    error = 'Не указан счёт операции — пропущено';
  return error ? { raw: r.raw, tx: null, error } : r;
}

function checkedSuggestions(result: ImportParseResult, currencies: ReadonlySet<string>): ImportParseResult {
  const named = <T extends { name?: string | null }>(list: readonly T[]) =>
    list.filter((x) => (x.name ?? '').trim() !== '');
  return {
    ...result,
    suggestedAccounts: named(result.suggestedAccounts).filter((a) => currencies.has(a.currency)),
    ...(result.suggestedCounterparties
      ? { suggestedCounterparties: named(result.suggestedCounterparties) }
      : {}),
  };
}

/** A placeholder account whose name is empty once trimmed: nothing to create or match. */
const blankPendingAccount = (id: string) => {
  if (!id.startsWith(PENDING_PREFIX)) return false;
  const rest = id.slice(PENDING_PREFIX.length);
  return rest.slice(0, rest.lastIndexOf(':')).trim() === '';
};
const PENDING_PREFIX = 'pending-account:';

export function parserBannerText(
  label: string,
  r: { inserted: number; createdAccounts: number; createdCategories: number; createdCounterparties: number },
  drafts: number,
  transfers?: { failed: number; firstError?: string },
) {
  const parts = [t('import.run.parser', { label, inserted: r.inserted, drafts: operationsOf(drafts) })];
  const created = (
    [
      ['accounts', r.createdAccounts],
      ['categories', r.createdCategories],
      ['counterparties', r.createdCounterparties],
    ] as const
  )
    .filter(([, n]) => n > 0)
    .map(([what, n]) => `${t(`import.run.created.${what}`)}: ${n}`);
  if (created.length > 0) parts.push(t('import.run.created', { list: created.join(', ') }));
  if (transfers && transfers.failed > 0)
    parts.push(
      `${t('import.run.transfersFailed', { n: transfers.failed })}${transfers.firstError ? ` (${transfers.firstError})` : ''}`,
    );
  return `${parts.join(' · ')}.`;
}

/**
 * Creates the suggested categories along their paths, as the batch would, and answers how each
 * draft is linked to the category its importer named, so the imported operations keep their
 * categories. The link is made as each row is written: no linked copy of every row is kept.
 */
async function linkCategories(
  app: ImportApplyContext,
  suggestions: readonly SuggestedCategory[],
): Promise<{ link: (row: ImportRow) => ImportRow; created: number }> {
  const tree = new NamedTree(app.categories);
  const kinds = new Map(app.categories.map((c) => [c.id, c.kind]));
  let created = 0;
  const ids = new Map<string, string | null>();
  for (const s of suggestions) {
    const path = categoryPath({ name: s.name ?? '', parentName: s.parentName, path: s.path });
    if (path.length === 0) continue;
    // A leaf named alone is the book's category of that name and kind wherever it sits.
    const leaf =
      path.length === 1 ? tree.leaf(path[0] as string, (r) => kinds.get(r.id) === s.kind) : undefined;
    const id =
      leaf ??
      (await tree.walk(path, async (name, parentId) => {
        created++;
        return createCategory(
          app.db,
          {
            bookId: app.bookId,
            parentId,
            name,
            kind: s.kind,
            icon: guessIconKeyByName(name),
            color: guessColorIdByCategory(s.kind, name),
          },
          app.ctx(),
        );
      }));
    ids.set(JSON.stringify(path.map(lower)), id);
  }
  // Thousands of rows share a few paths: each distinct path is lower-cased and looked up once.
  const byRawPath = new Map<string, string | null | undefined>();
  const link = (r: ImportRow): ImportRow => {
    const path = r.tx?.categoryPath;
    if (!r.tx || !Array.isArray(path) || r.tx.categoryId) return r;
    const raw = JSON.stringify(path);
    let id = byRawPath.get(raw);
    if (!byRawPath.has(raw)) {
      id = ids.get(JSON.stringify((path as string[]).map(lower)));
      byRawPath.set(raw, id);
    }
    return id ? { ...r, tx: { ...r.tx, categoryId: id } } : r;
  };
  return { link, created };
}

export async function handleImportFromParser(
  app: ImportApplyContext,
  request: ParserImportRequest,
): Promise<void> {
  const sleep = app.sleep ?? defaultSleep;
  // The setting reads "before import", so an importer's file gets its backup too: the batch's
  // rollback leaves the categories and counterparties the import made.
  const withBackup = app.autobackup.onImport;
  const progress = new StagedProgress(
    [...(withBackup ? [stageBackup()] : []), stageEntities(), stageTxOps(), stageDone()],
    withBackup ? [0, 0.1, 0.3, 0.95, 1] : [0, 0.25, 0.95, 1],
    app.setProgress,
  );
  let open: string | null = null;
  try {
    if (withBackup) await backupBeforeImport(app, progress);
    progress.report('entities', 0);
    const currencies = await knownCurrencies(app.db);
    const result = checkedSuggestions(request.result, currencies);
    const rows = request.rows ?? request.result.rows;
    const drafts = request.drafts ?? request.result.rows.filter((r) => r.tx).length;
    // Rows in pages with no count given may hold transfers: their pass looks.
    const transfers =
      request.transfers ??
      (request.rows ? null : request.result.rows.filter((r) => transferLegOf(r.tx) === 'out').length);
    const withTransfers = transfers !== 0;
    // Written into the batch, the operations take this share of the stage; the transfers the rest.
    const writeShare = withTransfers ? 0.7 : 1;
    const linked = await linkCategories(app, result.suggestedCategories);
    progress.report('entities', 1);
    const r = await importParsedResult(
      app.db,
      {
        bookId: app.bookId,
        source: request.source,
        fileName: request.fileName,
        rows,
        drafts,
        mapRow: (row) => transferNote(linked.link(checkParsedRow(row, currencies))),
        suggestedAccounts: result.suggestedAccounts,
        suggestedCategories: [],
        suggestedCounterparties: result.suggestedCounterparties,
        keepOpen: withTransfers,
        onProgress: async (done, of) => {
          progress.report('tx', (writeShare * done) / Math.max(1, of));
          await yieldToLoop();
        },
      },
      app.ctx(),
    );
    if (withTransfers) open = r.batchId;
    const made = withTransfers
      ? await importerTransfers(app, rows, r, currencies, (tried) =>
          progress.report('tx', writeShare + ((1 - writeShare) * tried) / Math.max(1, transfers ?? tried)),
        )
      : { made: 0, failed: 0, createdCategories: 0 };
    if (open) {
      await finishImportBatch(app.db, open);
      open = null;
    }
    progress.report('done', 1);
    await sleep(350);
    await app.reloadBook();
    app.signalDataChange();
    app.setProgress(null);
    app.closeWizard();
    const { accounts: _, ...written } = r;
    const counts = {
      ...written,
      // Each transfer is two of the drafts.
      inserted: r.inserted + 2 * made.made,
      createdCategories: linked.created + made.createdCategories,
      transfers: made.made,
      transfersFailed: made.failed,
    };
    app.log('[import] result', counts);
    app.banner(
      counts.inserted > 0 ? 'success' : 'warning',
      parserBannerText(request.sourceLabel, counts, drafts, made),
    );
  } catch (e) {
    if (open) await takeBack(app, open);
    app.setProgress(null);
    app.banner('error', draftText(e) ?? app.humanize(e, `импортировать из «${request.sourceLabel}»`));
  }
}

/** A transfer's draft is written by `importerTransfers`, not as an operation of its own. */
function transferNote(r: ImportRow): ImportRow {
  const leg = r.tx ? transferLegOf(r.tx) : null;
  if (!leg) return r;
  return { raw: r.raw, tx: null, error: leg === 'out' ? ROW_TRANSFER_NOTE : ROW_PAIRED_LEG_NOTE };
}

interface ImporterTransfers {
  made: number;
  failed: number;
  firstError?: string;
  createdCategories: number;
}

/**
 * The importer's transfers, each made of its outgoing draft and the incoming one after it, as
 * transfers of the batch at the two drafts' amounts: a pair of plain operations would count as
 * the business's income and expense.
 */
async function importerTransfers(
  app: ImportApplyContext,
  rows: readonly ImportRow[] | RowPages<ImportRow>,
  imported: { batchId: string; accounts: ReadonlyMap<string, string> },
  currencies: ReadonlySet<string>,
  onStep: (tried: number) => void,
): Promise<ImporterTransfers> {
  const out: ImporterTransfers = { made: 0, failed: 0, createdCategories: 0 };
  const accountOf = (id: string) =>
    id.startsWith(PENDING_PREFIX) ? (imported.accounts.get(id) ?? null) : id;
  let category: string | null = null;
  let outgoing: ImportRow['tx'] = null;
  let tried = 0;
  for await (const page of eachPage(rows)) {
    for (const row of page) {
      const leg = transferLegOf(row.tx);
      if (leg === 'out') {
        outgoing = row.tx;
        continue;
      }
      const from = outgoing;
      outgoing = null;
      if (leg !== 'in' || !from || !row.tx) continue;
      const to = row.tx;
      try {
        for (const tx of [from, to]) {
          const checked = checkParsedRow({ raw: '', tx }, currencies);
          if (!checked.tx) throw new Error(checked.error ?? ROW_SKIP_INVALID);
        }
        const source = accountOf(from.accountId);
        const target = accountOf(to.accountId);
        if (!source || !target)
          throw new Error(`Не создан счёт для строки (${source ? to.accountId : from.accountId})`);
        if (category === null) {
          const known = app.categories.some((c) => lower(c.name) === 'перевод');
          category = await transferCategoryId(app);
          if (!known) out.createdCategories++;
        }
        await createTransfer(
          app.db,
          {
            bookId: app.bookId,
            sourceAccountId: source,
            targetAccountId: target,
            amountSourceMinor: from.amountMinor,
            amountTargetMinor: to.amountMinor,
            occurredAt: from.occurredAt,
            description: from.description ?? null,
            categoryId: category,
            importBatchId: imported.batchId,
          },
          app.ctx(),
        );
        out.made++;
      } catch (e) {
        out.failed++;
        out.firstError ??= app.humanize(e, 'импортировать перевод');
        app.log('[import] createTransfer failed:', e);
      }
      tried++;
      onStep(tried);
      if (tried % 50 === 0) await yieldToLoop();
    }
  }
  return out;
}

export async function handleRollbackImport(app: ImportApplyContext, batchId: string): Promise<void> {
  if (app.autobackup.onImportRollback) {
    try {
      await app.takeSnapshot('pre-rollback');
      await app.reloadBackups();
    } catch (e) {
      const text = app.humanize(e, 'создать бэкап перед откатом');
      app.banner('error', text);
      throw new Error(text);
    }
  }
  await rollbackImportBatch(app.db, batchId, app.ctx());
  app.clearError?.();
  await app.reloadBook();
  if (app.syncPass) {
    // The rollback is done and stays done: a pass that fails is retried by the sync itself.
    try {
      await app.syncPass();
    } catch (e) {
      app.log('[import] sync pass after rollback failed', e);
    }
  }
  app.signalDataChange();
}
