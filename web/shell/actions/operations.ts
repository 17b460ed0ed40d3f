// The root's handlers on operations: operations, transfers, cross-book transfers, recurring
// and planned operations, quick creation from the pickers, attachments and the account order.
// Each changing handler follows the convention: repository, reload, count the change, close;
// a failure banners and leaves the drawer open.
import type { ReadyStore } from '@data/store';
import * as dialog from '@host/dialog';
import * as fs from '@host/fs';
import * as shell from '@host/shell';
import type {
  CrossBookNewValues,
  CrossBookUpdateValues,
  NewTransferValues,
  TransferUpdateValues,
} from '@operations/drawer/model';
import { getAccount, reorderAccounts } from '@repositories/accounts';
import {
  type AttachmentView,
  addAttachment,
  attachmentKindOf,
  deleteAttachment,
  listAttachmentsByTransaction,
  toAttachmentViews,
} from '@repositories/attachments';
import { createCategory } from '@repositories/categories';
import { createCounterparty } from '@repositories/counterparties';
import { livePlanOrOperation } from '@repositories/planned-links';
import {
  closeAllPlannedForCounterparty,
  closeOnePlanned,
  createPlannedRecurrence,
  createPlannedTransaction,
  deletePlannedFromInstance,
  listPlannedTransactions,
  plannedLinkedSum,
  type SeriesScope,
  updatePlannedFromInstance,
  updatePlannedTransaction,
} from '@repositories/planned-payments';
import {
  createPersonalRecurrence,
  deletePersonalRecurrence,
  deletePersonalRecurrenceFromInstance,
  getRecurringTransaction,
  type RecurrenceChanges,
  type RecurrenceSchedule,
  type RecurrenceScope,
  skipRecurrenceOccurrence,
  updatePersonalRecurrenceFromInstance,
} from '@repositories/recurring';
import type {
  AccountKind,
  AccountRow,
  CategoryKind,
  CounterpartyKind,
  TransactionRow,
} from '@repositories/rows';
import { signedAmount } from '@repositories/shared';
import {
  digestNamedElsewhere,
  type RowsFrom,
  type RuleOf,
  rowsAround,
  ruleTemplates,
  transactionEverWritten,
} from '@repositories/touched-rows';
import {
  asWritten,
  createTransaction,
  softDeleteTransaction,
  updateTransaction,
} from '@repositories/transaction-writes';
import { getTransaction, type TransactionAttributes } from '@repositories/transactions';
import {
  createCrossBookTransfer,
  findCrossBookLinkByTransactionId,
  loadCrossBookTransferByLinkId,
  updateCrossBookTransfer,
} from '@repositories/transfer-crossbook';
import { createTransfer, loadTransfer, softDeleteTransfer, updateTransfer } from '@repositories/transfers';
import { humanizeError } from '@ui/humanize';
import { t as translate } from '@ui/i18n';
import { loadMark, type Touched, touchedBy } from '../loaders/book';
import type { AppOverlay, AppStore } from '../state';
import { MAX_ATTACHMENT_BYTES } from '../state';
import { lastUsedAccountStore } from '../storage';
import { type ActionHost, defineActions } from './convention';

export const OPERATION_TEXTS = {
  accountMissing: 'Счёт не найден',
  storeNotReady: 'store not ready',
  noWriteTarget: 'У вас нет права на запись в выбранную книгу',
  transferWithoutLink:
    'Этот перевод создан без парной ссылки (вероятно, импорт). Откройте drawer в режиме просмотра — редактирование как перевод недоступно.',
  transferPairMissing:
    'Парная сторона перевода не найдена в БД (возможно, повреждение данных). Откройте drawer в режиме просмотра.',
  plannedMissing: 'Плановая оплата не найдена.',
  plannedClosed: 'Эта плановая уже закрыта или удалена.',
  attachTooLarge: (limitMb: number) =>
    `Суммарный размер вложений превышает ${limitMb} МБ — выберите меньше файлов.`,
  pickTitle: 'Прикрепить файлы',
} as const;

export const PHRASES = {
  submit: 'сохранить операцию',
  update: 'обновить операцию',
  delete: 'удалить операцию',
  transfer: 'создать перевод',
  transferEdit: 'обновить перевод',
  crossBook: 'создать перевод между книгами',
  crossBookEdit: 'обновить перевод между книгами',
  seriesUpdate: 'изменить серию повторов',
  seriesDelete: 'удалить серию повторов',
  skip: 'пропустить повтор',
  stop: 'остановить повторение',
  openTransfer: 'загрузить перевод',
  plannedSave: 'сохранить ожидаемый платёж',
  plannedUpdate: 'обновить ожидаемый платёж',
  plannedDelete: 'удалить ожидаемый платёж',
  plannedOpen: 'открыть плановую оплату',
  closeAll: 'закрыть плановые оплаты',
  closeOne: 'закрыть плановую оплату',
  reorder: 'переместить счёт',
  attach: 'прикрепить файл',
  detach: 'удалить вложение',
  preview: 'открыть вложение',
} as const;

/** What these handlers need of the root beyond the convention. */
export interface OperationsHost extends ActionHost {
  readonly state: AppStore;
  openOverlay(overlay: AppOverlay): void;
}

// ---- payloads (what the drawers hand over)

export type {
  CrossBookNewValues,
  CrossBookUpdateValues,
  NewTransferValues,
  TransferUpdateValues,
} from '@operations/drawer/model';

export interface NewOperationValues {
  kind: 'expense' | 'income';
  amountMinor: number;
  accountId: string;
  categoryId?: string;
  counterpartyId?: string;
  description: string;
  occurredAt: number;
  attributes?: TransactionAttributes;
  recurrence?: RecurrenceSchedule;
}

export interface EditOperationValues {
  id: string;
  kind: 'expense' | 'income';
  amountMinor: number;
  accountId: string;
  categoryId: string | null;
  counterpartyId: string | null;
  description: string;
  occurredAt: number;
  attributes?: TransactionAttributes;
}

export interface PlannedValues {
  kind: 'expense' | 'income';
  amountMinor: number;
  accountId: string;
  counterpartyId: string;
  categoryId?: string;
  description: string;
  expectedAt: number;
  recurrence?: { kind: 'monthly'; until: number };
  scope?: SeriesScope;
}

// ---- attachments: the drawer's slot

export interface PendingFile {
  id: string;
  displayName: string;
  mimeType: string;
  kind: AttachmentView['kind'];
  bytes: Uint8Array;
}

export interface AttachmentSlotState {
  pending: PendingFile[];
  stored: AttachmentView[];
  busy: boolean;
  error: string | null;
  /** The operation a failed submission already created; a retry only stores the files. */
  createdId: string | null;
}

export interface AttachmentSlot {
  get(): AttachmentSlotState;
  set(patch: Partial<AttachmentSlotState>): void;
  subscribe(listener: () => void): () => void;
}

export function createAttachmentSlot(initial: Partial<AttachmentSlotState> = {}): AttachmentSlot {
  let state: AttachmentSlotState = {
    pending: [],
    stored: [],
    busy: false,
    error: null,
    createdId: null,
    ...initial,
  };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      state = { ...state, ...patch };
      for (const l of [...listeners]) l();
    },
    subscribe(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

const MIME_BY_EXTENSION: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
  heic: 'image/heic',
  heif: 'image/heic',
  gif: 'image/gif',
  pdf: 'application/pdf',
};

export function mimeTypeOf(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return 'application/octet-stream';
  return MIME_BY_EXTENSION[name.slice(dot + 1).toLowerCase()] ?? 'application/octet-stream';
}

export const displayNameOf = (p: string) => p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);

/** The file store the handlers use; tests hand their own. */
export interface AttachmentFilesPort {
  put(input: {
    bookId: string;
    bytes: Uint8Array;
  }): Promise<{ sha256: string; byteSize: number; storageUri: string }>;
  exists(bookId: string, sha: string): Promise<boolean>;
  delete(bookId: string, sha: string): Promise<void>;
  copyToPreview(bookId: string, sha: string, mimeType: string, displayName?: string | null): Promise<string>;
  writePreview(displayName: string, bytes: Uint8Array): Promise<string>;
}

export interface OperationsDeps {
  files: AttachmentFilesPort;
  pickFiles(): Promise<{ name: string; bytes: Uint8Array }[] | null>;
  openPath(path: string): Promise<unknown>;
  newPendingId(): string;
}

export const defaultOperationsDeps = (files: AttachmentFilesPort): OperationsDeps => ({
  files,
  async pickFiles() {
    const picked = await dialog.open({ title: OPERATION_TEXTS.pickTitle, multiple: true });
    if (!picked || picked.length === 0) return null;
    const out: { name: string; bytes: Uint8Array }[] = [];
    for (const p of picked) out.push({ name: displayNameOf(p), bytes: await fs.readFile(p) });
    return out;
  },
  openPath: (path) => shell.open(path),
  newPendingId: () => `pend-${crypto.randomUUID()}`,
});

// ---- helpers

function accountOf(host: OperationsHost, id: string): AccountRow {
  const a = host.state.get().accounts.find((x) => x.id === id);
  if (!a) throw new Error(OPERATION_TEXTS.accountMissing);
  return a;
}

/** The account's currency as the state holds it; none (the repository reads it) when unknown. */
function currencyOf(host: OperationsHost, accountId: string): { currency?: string } {
  const a = host.state.get().accounts.find((x) => x.id === accountId);
  return a ? { currency: a.currency } : {};
}

const orNull = (text: string | undefined | null) => {
  const v = (text ?? '').trim();
  return v === '' ? null : v;
};

async function storePending(
  store: ReadyStore,
  deps: OperationsDeps,
  slot: AttachmentSlot,
  transactionId: string,
): Promise<void> {
  // Each stored file leaves the pending list at once, so a retry never attaches it twice.
  while (slot.get().pending.length > 0) {
    const file = slot.get().pending[0] as PendingFile;
    const put = await deps.files.put({ bookId: store.book.id, bytes: file.bytes });
    await addAttachment(
      store.db,
      {
        transactionId,
        kind: file.kind,
        mimeType: file.mimeType,
        byteSize: put.byteSize,
        sha256: put.sha256,
        storageUri: put.storageUri,
        originalFilename: file.displayName,
      },
      store.ctx(),
    );
    slot.set({ pending: slot.get().pending.slice(1) });
  }
}

async function storedViews(store: ReadyStore, deps: OperationsDeps, transactionId: string) {
  const records = (await listAttachmentsByTransaction(store.db, [transactionId])).get(transactionId) ?? [];
  return toAttachmentViews(deps.files, store.book.id, records);
}

/**
 * The keys of these operations and of every row a change of them moves with them: the other
 * side of a transfer, the plans they pay and the payments of a plan (a plan its payments no
 * longer close counts again, under its own keys).
 */
async function keysAround(
  store: ReadyStore,
  from: RowsFrom,
  /** Name the rows too: the change writes these and no others. */
  withRows = false,
  /** Gets the rows read, as they stand before the change. */
  seen?: (rows: TransactionRow[]) => void,
): Promise<Touched> {
  const named = 'ids' in from ? from.ids : [];
  if ('ids' in from && named.length === 0) return touchedBy([]);
  const { rows, crossBook } = await rowsAround(store.db, from);
  seen?.(rows);
  const touched = touchedBy(rows);
  // A side of a transfer between books takes its other side along (a delete does).
  if (crossBook) touched.otherBooks = true;
  return withRows
    ? { ...touched, rows: [...new Set([...named, ...rows.map((r) => String(r.id))])] }
    : touched;
}

function joined(...all: Touched[]): Touched {
  const out = touchedBy([]);
  for (const t of all) {
    if (t.rows) out.rows = [...(out.rows ?? []), ...t.rows];
    if (t.otherBooks) out.otherBooks = true;
    for (const k of t.accounts) out.accounts.add(k);
    for (const k of t.categories) out.categories.add(k);
    for (const k of t.counterparties) out.counterparties.add(k);
  }
  return out;
}

/** The keys of the values a drawer hands over. */
const keysOf = (v: { accountId?: string; categoryId?: string | null; counterpartyId?: string | null }[]) =>
  touchedBy(
    v.map((x) => ({
      account_id: x.accountId ?? null,
      category_id: x.categoryId,
      counterparty_id: x.counterpartyId,
    })),
  );

/** The keys and rows of both sides of a transfer, in one read. */
const transferKeys = (store: ReadyStore, linkId: string): Promise<Touched> =>
  keysAround(store, { transferLinkId: linkId }, true);

/** The keys of a rule's live rows and of its template, which its later repeats take. */
async function ruleKeys(store: ReadyStore, rule: RuleOf): Promise<Touched> {
  const [rows, templates] = await Promise.all([
    keysAround(store, { liveRowsOf: rule }),
    ruleTemplates(store.db, rule),
  ]);
  const fromTemplates = templates.map((template) => {
    let t: Partial<Record<'accountId' | 'categoryId' | 'counterpartyId', unknown>> = {};
    try {
      t = JSON.parse(template) ?? {};
    } catch {
      // An unreadable template writes no repeats.
    }
    const key = (v: unknown) => (typeof v === 'string' ? v : null);
    return {
      account_id: key(t.accountId),
      category_id: key(t.categoryId),
      counterparty_id: key(t.counterpartyId),
    };
  });
  return joined(rows, touchedBy(fromTemplates));
}

/** `ruleKeys` of the rule an operation repeats, with the operation's own keys. */
const seriesKeys = async (store: ReadyStore, id: string): Promise<Touched> =>
  joined(...(await Promise.all([keysAround(store, { ids: [id] }), ruleKeys(store, { repeatedBy: id })])));

function rememberTime(host: OperationsHost, at: number) {
  host.state.set({ lastOccurredAt: at });
}

// ---- the handlers

export function operationsActions(host: OperationsHost, deps: OperationsDeps) {
  // What an edit's or a delete's keys read found, for its write: no second read of the row.
  const readBefore = new WeakMap<EditOperationValues, TransactionRow[]>();
  const deletedBefore = new Map<string, TransactionRow[]>();
  const deletedAcrossBooks = new Set<string>();
  const handlers = defineActions(host, {
    submitTransaction: {
      phrase: PHRASES.submit,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (_store, v: NewOperationValues, slot?: AttachmentSlot) => {
        const keys = keysOf([v]);
        // A rule writes its due repeats at once, on its template's keys; which rows, only the
        // database tells.
        if (v.recurrence) return keys;
        // A retry after a failed attachment wrote the row already.
        if (slot?.get().createdId) return keys;
        return {
          ...keys,
          added: {
            accountId: v.accountId,
            amountMinor: signedAmount(v.kind, v.amountMinor),
            occurredAt: v.occurredAt,
          },
          mark: loadMark(host.state),
        };
      },
      wrote: (written: string | TransactionRow[] | null) => written,
      // One change of state: each one renders the open screen again.
      remember: (_written: unknown, values: NewOperationValues, _slot?: AttachmentSlot) =>
        host.state.set({ lastUsedAccountId: values.accountId, lastOccurredAt: values.occurredAt }),
      run: async (store, values: NewOperationValues, slot?: AttachmentSlot) => {
        const account = accountOf(host, values.accountId);
        let id: string | null = null;
        let created: TransactionRow | null = null;
        if (values.recurrence) {
          await createPersonalRecurrence(
            store.db,
            {
              bookId: store.book.id,
              template: {
                kind: values.kind,
                amountMinor: values.amountMinor,
                accountId: account.id,
                currency: account.currency,
                categoryId: values.categoryId ?? null,
                counterpartyId: values.counterpartyId ?? null,
                description: orNull(values.description),
              },
              schedule: values.recurrence,
            },
            store.ctx(),
          );
        } else {
          id = slot?.get().createdId ?? null;
          if (id === null) {
            const row = await createTransaction(
              store.db,
              {
                bookId: store.book.id,
                accountId: account.id,
                kind: values.kind,
                amountMinor: values.amountMinor,
                currency: account.currency,
                occurredAt: values.occurredAt,
                categoryId: values.categoryId ?? null,
                counterpartyId: values.counterpartyId ?? null,
                description: orNull(values.description),
                attributes: values.attributes ?? null,
              },
              store.ctx(),
            );
            id = row.id;
            created = row;
            slot?.set({ createdId: id });
          }
          if (slot) await storePending(store, deps, slot, id);
        }
        lastUsedAccountStore.write(store.book.id, account.id);
        // The row as written, when this run wrote it: its place in the list needs no read.
        return created ? [created] : id;
      },
    },
    updateTransaction: {
      phrase: PHRASES.update,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, v: EditOperationValues) => {
        const mark = loadMark(host.state);
        const keys = await keysAround(store, { ids: [v.id] }, true, (rows) => readBefore.set(v, rows));
        return { ...joined(keys, keysOf([v])), mark };
      },
      wrote: (r: { before: TransactionRow; after: TransactionRow } | null) =>
        r ? { updated: [r.after], replaced: [r.before] } : null,
      run: async (
        store,
        v: EditOperationValues,
      ): Promise<{ before: TransactionRow; after: TransactionRow } | null> => {
        const read = readBefore.get(v) ?? [];
        readBefore.delete(v);
        const row = read.find((r) => r.id === v.id);
        const fields = await updateTransaction(
          store.db,
          v.id,
          {
            accountId: v.accountId,
            // The amount was typed in this account's currency, the one the drawer showed.
            ...currencyOf(host, v.accountId),
            categoryId: v.categoryId,
            counterpartyId: v.counterpartyId,
            description: orNull(v.description),
            occurredAt: v.occurredAt,
            kind: v.kind,
            amountMinor: v.amountMinor,
            ...(v.attributes !== undefined ? { attributes: v.attributes } : {}),
          },
          store.ctx(),
          row ? { bookId: row.book_id } : undefined,
        );
        // Alone, with no transfer side or plan moving with it, the row as written is known.
        return fields && row && read.length === 1 ? { before: row, after: asWritten(row, fields) } : null;
      },
      remember: (_r: unknown, v: EditOperationValues) => rememberTime(host, v.occurredAt),
    },
    deleteTransaction: {
      phrase: PHRASES.delete,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, id: string) => {
        const mark = loadMark(host.state);
        const keys = await keysAround(store, { ids: [id] }, true, (rows) => deletedBefore.set(id, rows));
        // A side of a transfer between books takes the other side along: not this row alone.
        if (keys.otherBooks) deletedAcrossBooks.add(id);
        return { ...keys, mark };
      },
      wrote: (r: { before: TransactionRow; after: TransactionRow } | null) =>
        r ? { updated: [r.after], replaced: [r.before] } : null,
      run: async (store, id: string): Promise<{ before: TransactionRow; after: TransactionRow } | null> => {
        const read = deletedBefore.get(id);
        deletedBefore.delete(id);
        const acrossBooks = deletedAcrossBooks.delete(id);
        const seen = read?.find((r) => r.id === id);
        // The link comes from the database, so a transfer opened from any screen loses both sides.
        const row = seen ? (seen.deleted_at === null ? seen : null) : await getTransaction(store.db, id);
        if (row?.kind === 'transfer' && row.transfer_link_id) {
          await softDeleteTransfer(store.db, row.transfer_link_id, store.ctx());
          return null;
        }
        const fields = await softDeleteTransaction(
          store.db,
          id,
          store.ctx(),
          seen ? { bookId: seen.book_id } : undefined,
        );
        // Alone, with no plan link or other side going with it, the row as deleted is known.
        return fields && seen && seen.deleted_at === null && read?.length === 1 && !acrossBooks
          ? { before: seen, after: asWritten(seen, fields) }
          : null;
      },
    },
    submitTransfer: {
      phrase: PHRASES.transfer,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (_store, v: NewTransferValues) => ({
        ...keysOf([
          { accountId: v.sourceAccountId, categoryId: v.categoryId ?? null },
          { accountId: v.targetAccountId, categoryId: v.categoryId ?? null },
        ]),
        mark: loadMark(host.state),
      }),
      wrote: (rows: TransactionRow[]) => rows,
      run: async (store, v: NewTransferValues) => {
        const { source, target } = await createTransferFor(store, v);
        return [source, target];
      },
      remember: (_r: unknown, v: NewTransferValues) => rememberTime(host, v.occurredAt),
    },
    saveTransferEdit: {
      phrase: PHRASES.transferEdit,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, v: TransferUpdateValues) =>
        joined(
          await transferKeys(store, v.linkId),
          keysOf([
            { accountId: v.sourceAccountId, categoryId: v.categoryId },
            { accountId: v.targetAccountId, categoryId: v.categoryId },
          ]),
        ),
      run: async (store, v: TransferUpdateValues) => {
        await updateTransfer(
          store.db,
          v.linkId,
          {
            sourceAccountId: v.sourceAccountId,
            targetAccountId: v.targetAccountId,
            amountSourceMinor: v.amountSourceMinor,
            ...(v.amountTargetMinor !== undefined ? { amountTargetMinor: v.amountTargetMinor } : {}),
            ...(v.exchangeRate !== undefined ? { exchangeRate: v.exchangeRate } : {}),
            categoryId: v.categoryId,
            occurredAt: v.occurredAt,
            description: orNull(v.description),
          },
          store.ctx(),
        );
      },
      remember: (_r: unknown, v: TransferUpdateValues) => rememberTime(host, v.occurredAt),
    },
    submitCrossBookTransfer: {
      phrase: PHRASES.crossBook,
      reload: 'refreshAll',
      change: true,
      close: true,
      // In the open book the transfer is one new expense; the other book changes too.
      touches: async (_store, v: CrossBookNewValues) => ({
        ...keysOf([{ accountId: v.sourceAccountId, categoryId: v.categoryId }]),
        mark: loadMark(host.state),
        otherBooks: true,
      }),
      wrote: (rows: TransactionRow[]) => rows,
      remember: (_r: unknown, v: CrossBookNewValues) => rememberTime(host, v.occurredAt),
      run: async (store, v: CrossBookNewValues): Promise<TransactionRow[]> => {
        // The drawer greys out read-only books; the rule holds here too.
        const target = host.state.get().crossBookTargets.find((x) => x.book.id === v.targetBookId);
        if (!target || target.role === 'viewer') throw new Error(OPERATION_TEXTS.noWriteTarget);
        const bundle = await createCrossBookTransfer(
          store.db,
          {
            sourceBookId: store.book.id,
            targetBookId: v.targetBookId,
            sourceAccountId: v.sourceAccountId,
            targetAccountId: v.targetAccountId,
            amountMinor: v.amountMinor,
            amountTargetMinor: v.amountTargetMinor ?? null,
            occurredAt: v.occurredAt,
            description: orNull(v.description),
            categoryId: v.categoryId,
          },
          store.ctx(),
        );
        // The side in the open book, as read back after the write.
        return [bundle.source];
      },
    },
    saveCrossBookTransferEdit: {
      phrase: PHRASES.crossBookEdit,
      reload: 'refreshAll',
      change: true,
      close: true,
      // From the book it was sent from only its own side changes; in the receiving book the
      // edit may also create the category it maps to, so the whole book is read again there.
      touches: async (store, v: CrossBookUpdateValues) => {
        const sent = await keysAround(
          store,
          { crossBookSent: { linkId: v.linkId, bookId: store.book.id } },
          true,
        );
        if (!sent.rows?.length) return null;
        return { ...joined(sent, keysOf([{ categoryId: v.categoryId }])), otherBooks: true };
      },
      remember: (_r: unknown, v: CrossBookUpdateValues) => rememberTime(host, v.occurredAt),
      run: async (store, v: CrossBookUpdateValues) => {
        await updateCrossBookTransfer(
          store.db,
          v.linkId,
          {
            amountMinor: v.amountMinor,
            ...(v.amountTargetMinor !== undefined ? { amountTargetMinor: v.amountTargetMinor } : {}),
            categoryId: v.categoryId,
            occurredAt: v.occurredAt,
            description: orNull(v.description),
          },
          store.ctx(),
        );
      },
    },
    updateRecurrenceSeries: {
      phrase: PHRASES.seriesUpdate,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, id: string, _scope: RecurrenceScope, change: RecurrenceChanges) =>
        joined(await seriesKeys(store, id), keysOf([change])),
      run: (store, id: string, scope: RecurrenceScope, change: RecurrenceChanges) =>
        updatePersonalRecurrenceFromInstance(store.db, id, scope, change, store.ctx()),
    },
    deleteRecurrenceSeries: {
      phrase: PHRASES.seriesDelete,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: (store, id: string, _scope: RecurrenceScope) => seriesKeys(store, id),
      run: (store, id: string, scope: RecurrenceScope) =>
        deletePersonalRecurrenceFromInstance(store.db, id, scope, store.ctx()),
    },
    skipRecurrence: {
      phrase: PHRASES.skip,
      reload: 'refreshAll',
      change: true,
      close: true,
      // A repeat not written yet is written deleted, which no figure counts; one written already
      // is among the rule's rows.
      touches: (store, ruleId: string) => ruleKeys(store, { ruleId }),
      run: async (store, ruleId: string) => {
        const rule = await getRecurringTransaction(store.db, ruleId);
        if (!rule) throw new Error(`Правило повтора не найдено: ${ruleId}.`);
        await skipRecurrenceOccurrence(store.db, ruleId, rule.next_run_at, store.ctx());
      },
    },
    stopRecurrence: {
      phrase: PHRASES.stop,
      reload: 'refreshAll',
      change: true,
      close: true,
      // Only the rule ends: no operation is written.
      touches: async (_store, _ruleId: string) => ({
        ...touchedBy([]),
        rows: [],
        inserted: [],
        mark: loadMark(host.state),
      }),
      run: (store, ruleId: string) => deletePersonalRecurrence(store.db, ruleId, store.ctx()),
    },
    submitPlannedPayment: {
      phrase: PHRASES.plannedSave,
      reload: 'refreshAll',
      change: true,
      close: true,
      // A series writes many plans, all on the values' keys; one plan names its row too.
      touches: async (_store, v: PlannedValues) =>
        v.recurrence ? keysOf([v]) : { ...keysOf([v]), mark: loadMark(host.state) },
      wrote: (rows: TransactionRow[] | null) => rows,
      run: async (store, v: PlannedValues): Promise<TransactionRow[] | null> => {
        const account = accountOf(host, v.accountId);
        const common = {
          kind: v.kind,
          amountMinor: v.amountMinor,
          accountId: account.id,
          counterpartyId: v.counterpartyId,
          currency: account.currency,
          expectedAt: v.expectedAt,
          ...(v.categoryId ? { categoryId: v.categoryId } : {}),
          description: orNull(v.description),
        };
        if (v.recurrence) {
          await createPlannedRecurrence(
            store.db,
            { bookId: store.book.id, base: common, until: v.recurrence.until },
            store.ctx(),
          );
          return null;
        }
        const plan = await createPlannedTransaction(
          store.db,
          { bookId: store.book.id, ...common, occurredAt: v.expectedAt },
          store.ctx(),
        );
        return [plan];
      },
    },
    updatePlannedPayment: {
      phrase: PHRASES.plannedUpdate,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, id: string, v: PlannedValues) =>
        joined(
          await (v.scope && v.scope !== 'single' ? seriesKeys(store, id) : keysAround(store, { ids: [id] })),
          keysOf([v]),
        ),
      run: async (store, id: string, v: PlannedValues) => {
        const fields = {
          kind: v.kind,
          amountMinor: v.amountMinor,
          accountId: v.accountId,
          counterpartyId: v.counterpartyId,
          categoryId: v.categoryId ?? null,
          description: orNull(v.description),
        };
        if (v.scope && v.scope !== 'single')
          await updatePlannedFromInstance(store.db, id, v.scope, fields, store.ctx());
        else
          await updatePlannedTransaction(store.db, id, { ...fields, expectedAt: v.expectedAt }, store.ctx());
      },
    },
    deletePlannedPayment: {
      phrase: PHRASES.plannedDelete,
      reload: 'refreshAll',
      change: true,
      close: true,
      touches: async (store, id: string, scope?: SeriesScope) =>
        scope && scope !== 'single' ? seriesKeys(store, id) : keysAround(store, { ids: [id] }),
      run: async (store, id: string, scope?: SeriesScope) => {
        if (scope && scope !== 'single') await deletePlannedFromInstance(store.db, id, scope, store.ctx());
        else await softDeleteTransaction(store.db, id, store.ctx());
      },
    },
    closeAllPlanned: {
      phrase: PHRASES.closeAll,
      reload: 'refreshAll',
      change: true,
      touches: async (store, counterpartyId: string) => {
        const plans = await listPlannedTransactions(store.db, { bookId: store.book.id, counterpartyId });
        return keysAround(store, { ids: plans.map((p) => p.id) });
      },
      run: (store, counterpartyId: string) =>
        closeAllPlannedForCounterparty(store.db, store.book.id, counterpartyId, store.ctx()),
    },
    closeOnePlanned: {
      phrase: PHRASES.closeOne,
      reload: 'refreshAll',
      change: true,
      touches: (store, id: string) => keysAround(store, { ids: [id] }),
      run: (store, id: string) => closeOnePlanned(store.db, store.book.id, id, store.ctx()),
    },
    reorderAccounts: {
      phrase: PHRASES.reorder,
      change: true,
      reload: 'refreshAll',
      run: async (store, ordered: { id: string; kind: AccountKind }[]) => {
        const s = host.state.get();
        const before = new Map(s.accounts.map((a) => [a.id, a]));
        const moved = ordered.filter((o) => before.get(o.id) && before.get(o.id)?.kind !== o.kind);
        const live = ordered
          .map((o) => before.get(o.id))
          .filter((a): a is NonNullable<typeof a> => !!a)
          .map((a, i) => ({ ...a, kind: ordered[i]?.kind ?? a.kind, sort_order: i }));
        const archived = s.accounts.filter(
          (a) => a.archived_at !== null && !ordered.some((o) => o.id === a.id),
        );
        host.state.set({ accounts: [...live, ...archived] });
        try {
          await reorderAccounts(
            store.db,
            store.book.id,
            ordered.map((o, i) => ({ id: o.id, kind: o.kind, sortOrder: i })),
            store.ctx(),
          );
        } catch (e) {
          // The stored order comes back.
          await host.refreshAll().catch(() => {});
          throw e;
        }
        if (moved.length === 1) {
          const m = moved[0] as { id: string; kind: AccountKind };
          host.showBanner(
            translate('account.movedToKind', {
              name: before.get(m.id)?.name ?? '',
              kind: translate(`accountKind.${m.kind}`),
            }),
            'success',
          );
        }
      },
    },
  });

  function createTransferFor(store: ReadyStore, v: NewTransferValues) {
    return createTransfer(
      store.db,
      {
        bookId: store.book.id,
        sourceAccountId: v.sourceAccountId,
        targetAccountId: v.targetAccountId,
        amountSourceMinor: v.amountSourceMinor,
        amountTargetMinor: v.amountTargetMinor ?? null,
        exchangeRate: v.exchangeRate ?? null,
        categoryId: v.categoryId ?? null,
        occurredAt: v.occurredAt,
        description: orNull(v.description),
      },
      store.ctx(),
    );
  }

  const banner = (error: unknown, phrase: string) => {
    const text = humanizeError(error, { action: phrase });
    if (text) host.showBanner(text, 'warning');
    console.error(`[quorva] failed to ${phrase}`, error);
  };

  /** Opens the drawer on a row, with its transfer pair, cross-book link or recurring rule. */
  async function openTransaction(row: TransactionRow): Promise<void> {
    const store = host.store();
    if (!store) return;
    const recurrence = await recurrenceOf(store, row);
    const open = (extra: Partial<Extract<AppOverlay, { kind: 'edit-tx' }>> = {}) =>
      host.openOverlay({ kind: 'edit-tx', tx: row, ...recurrence, ...extra });
    if (row.kind !== 'transfer') {
      try {
        const link = await findCrossBookLinkByTransactionId(store.db, row.id);
        if (link) {
          const bundle = await loadCrossBookTransferByLinkId(store.db, link.id);
          const s = host.state.get();
          const books = new Map(s.activeBooks.map((b) => [b.id, b]));
          const sb = books.get(link.source_book_id);
          const tb = books.get(link.target_book_id);
          if (bundle && sb && tb) {
            const [sa, ta] = await Promise.all([
              getAccount(store.db, bundle.source.account_id),
              getAccount(store.db, bundle.target.account_id),
            ]);
            if (sa && ta) {
              open({
                crossBookEditContext: {
                  linkId: link.id,
                  sourceBookId: sb.id,
                  targetBookId: tb.id,
                  source: bundle.source,
                  target: bundle.target,
                  sourceBook: { id: sb.id, name: sb.name },
                  targetBook: { id: tb.id, name: tb.name },
                  sourceAccount: sa,
                  targetAccount: ta,
                },
              });
              return;
            }
          }
        }
      } catch (e) {
        console.error('cross-book link lookup failed', e);
      }
      open();
      return;
    }
    if (!row.transfer_link_id) {
      host.showBanner(OPERATION_TEXTS.transferWithoutLink, 'warning');
      open();
      return;
    }
    try {
      const bundle = await loadTransfer(store.db, row.transfer_link_id);
      if (!bundle) {
        host.showBanner(OPERATION_TEXTS.transferPairMissing, 'warning');
        open();
        return;
      }
      open({
        transferContext: { linkId: bundle.link.id, source: bundle.source, target: bundle.target },
      });
    } catch (e) {
      banner(e, PHRASES.openTransfer);
    }
  }

  async function recurrenceOf(store: ReadyStore, row: TransactionRow) {
    if (!row.recurring_source_id || row.status === 'planned') return {};
    try {
      const rule = await getRecurringTransaction(store.db, row.recurring_source_id);
      if (!rule) return {};
      const schedule = JSON.parse(rule.schedule) as RecurrenceSchedule;
      return {
        recurrenceInstance: {
          ruleId: rule.id,
          schedule,
          active: rule.active === 1 && rule.deleted_at === null,
        },
      };
    } catch {
      return {};
    }
  }

  async function editPlannedPayment(id: string): Promise<void> {
    const store = host.store();
    if (!store) return;
    try {
      const row = await livePlanOrOperation(store.db, id);
      if (!row) {
        const ever = await transactionEverWritten(store.db, id);
        host.showBanner(ever ? OPERATION_TEXTS.plannedClosed : OPERATION_TEXTS.plannedMissing);
        return;
      }
      if (row.status !== 'planned' || row.deleted_at !== null) {
        host.showBanner(OPERATION_TEXTS.plannedClosed);
        return;
      }
      const closedAmount = await plannedLinkedSum(store.db, id);
      host.openOverlay({ kind: 'edit-planned-payment', plannedTx: row, closedAmount });
    } catch (e) {
      banner(e, PHRASES.plannedOpen);
    }
  }

  async function quickCreateCategory(
    name: string,
    kind: CategoryKind,
    icon: string | null,
    color: string | null,
  ) {
    const store = host.store();
    if (!store) throw new Error(OPERATION_TEXTS.storeNotReady);
    const row = await createCategory(
      store.db,
      { bookId: store.book.id, name, kind, icon, color, parentId: null },
      store.ctx(),
    );
    await host.refreshAll();
    host.notifyDataChanged();
    return row;
  }

  async function quickCreateCounterparty(
    name: string,
    kind: CounterpartyKind,
    icon: string | null,
    color: string | null,
  ) {
    const store = host.store();
    if (!store) throw new Error(OPERATION_TEXTS.storeNotReady);
    const row = await createCounterparty(
      store.db,
      { bookId: store.book.id, name, kind, icon, color },
      store.ctx(),
    );
    await host.refreshAll();
    host.notifyDataChanged();
    return row;
  }

  // ---- attachments

  async function addFiles(
    slot: AttachmentSlot,
    files: { name: string; bytes: Uint8Array }[],
    operationId: string | null,
  ): Promise<void> {
    const store = host.store();
    if (!store || files.length === 0) return;
    const s = slot.get();
    const already = operationId
      ? s.stored.reduce((n, a) => n + a.byteSize, 0)
      : s.pending.reduce((n, p) => n + p.bytes.length, 0);
    const adding = files.reduce((n, f) => n + f.bytes.length, 0);
    if (already + adding > MAX_ATTACHMENT_BYTES) {
      host.showBanner(OPERATION_TEXTS.attachTooLarge(Math.round(MAX_ATTACHMENT_BYTES / 1_048_576)));
      return;
    }
    const items: PendingFile[] = files.map((f) => {
      const mimeType = mimeTypeOf(f.name);
      return {
        id: deps.newPendingId(),
        displayName: f.name,
        mimeType,
        kind: attachmentKindOf(mimeType),
        bytes: f.bytes,
      };
    });
    if (!operationId) {
      slot.set({ pending: [...s.pending, ...items] });
      return;
    }
    const sub = createAttachmentSlot({ pending: items });
    try {
      await storePending(store, deps, sub, operationId);
    } finally {
      slot.set({ stored: await storedViews(store, deps, operationId).catch(() => slot.get().stored) });
      host.notifyDataChanged();
    }
  }

  async function guarded(slot: AttachmentSlot, phrase: string, work: () => Promise<void>) {
    if (slot.get().busy) return;
    slot.set({ busy: true });
    try {
      await work();
    } catch (e) {
      banner(e, phrase);
    } finally {
      slot.set({ busy: false });
    }
  }

  const pickAttachments = (slot: AttachmentSlot, operationId: string | null) =>
    guarded(slot, PHRASES.attach, async () => {
      const files = await deps.pickFiles();
      if (files) await addFiles(slot, files, operationId);
    });

  const addAttachmentFiles = (
    slot: AttachmentSlot,
    files: { name: string; bytes: Uint8Array }[],
    operationId: string | null,
  ) => guarded(slot, PHRASES.attach, () => addFiles(slot, files, operationId));

  const removeAttachment = (slot: AttachmentSlot, id: string, operationId: string | null) =>
    guarded(slot, PHRASES.detach, async () => {
      const s = slot.get();
      if (id.startsWith('pend-')) {
        slot.set({ pending: s.pending.filter((p) => p.id !== id) });
        return;
      }
      const store = host.store();
      const view = s.stored.find((a) => a.id === id);
      if (!store || !view || !operationId) return;
      await deleteAttachment(store.db, id, store.ctx());
      if (!(await digestNamedElsewhere(store.db, store.book.id, view.sha256, id)))
        await deps.files.delete(store.book.id, view.sha256);
      slot.set({ stored: await storedViews(store, deps, operationId) });
      host.notifyDataChanged();
    });

  async function previewAttachment(slot: AttachmentSlot, id: string): Promise<void> {
    const store = host.store();
    if (!store) return;
    slot.set({ error: null });
    try {
      const s = slot.get();
      const pending = s.pending.find((p) => p.id === id);
      let path: string;
      if (pending) path = await deps.files.writePreview(pending.displayName, pending.bytes);
      else {
        const view = s.stored.find((a) => a.id === id);
        if (!view) return;
        path = await deps.files.copyToPreview(store.book.id, view.sha256, view.mimeType, view.displayName);
      }
      await deps.openPath(path);
    } catch (e) {
      slot.set({ error: humanizeError(e, { action: PHRASES.preview }) });
    }
  }

  async function loadAttachments(slot: AttachmentSlot, operationId: string): Promise<void> {
    const store = host.store();
    if (!store) return;
    try {
      slot.set({ stored: await storedViews(store, deps, operationId) });
    } catch (e) {
      console.error('[quorva] attachments load failed', e);
    }
  }

  return {
    ...handlers,
    openTransaction,
    editPlannedPayment,
    quickCreateCategory,
    quickCreateCounterparty,
    pickAttachments,
    addAttachmentFiles,
    removeAttachment,
    previewAttachment,
    loadAttachments,
  };
}

export type OperationsActions = ReturnType<typeof operationsActions>;
