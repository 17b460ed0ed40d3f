// The operations handlers against a real book through the headless host: what each failure
// shows, that the drawer stays open and that nothing is half-written.

import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createTransfer } from '@repositories/transfers';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { countRows, sql } from '../../repositories/testing';
import type { ControllerDeps, RootController } from '../controller';
import { startedOnFreshBook, testControllerDeps } from '../testing';
import {
  type AttachmentFilesPort,
  createAttachmentSlot,
  type OperationsDeps,
  operationsActions,
} from './operations';

function controllerDeps(): ControllerDeps {
  return testControllerDeps('diary');
}

/** A file store in memory whose next puts can be made to fail. */
function memoryFiles() {
  const files = new Map<string, Uint8Array>();
  let failPuts = 0;
  const port: AttachmentFilesPort & { files: Map<string, Uint8Array>; failNext(n: number): void } = {
    files,
    failNext(n) {
      failPuts = n;
    },
    async put({ bookId, bytes }) {
      if (failPuts > 0) {
        failPuts--;
        throw new Error('disk full');
      }
      const sha = [...bytes]
        .map((b) => b.toString(16).padStart(2, '0'))
        .join('')
        .padEnd(64, '0')
        .slice(0, 64);
      files.set(`${bookId}/${sha}`, bytes);
      return { sha256: sha, byteSize: bytes.length, storageUri: `local:${sha}` };
    },
    async exists(bookId, sha) {
      return files.has(`${bookId}/${sha}`);
    },
    async delete(bookId, sha) {
      files.delete(`${bookId}/${sha}`);
    },
    async copyToPreview() {
      throw new Error('Файл вложения отсутствует локально (sha=000000000000).');
    },
    async writePreview(name) {
      return `/tmp/${name}`;
    },
  };
  return port;
}

let controller: RootController;
let files: ReturnType<typeof memoryFiles>;
let deps: OperationsDeps;

beforeEach(async () => {
  controller = await startedOnFreshBook(controllerDeps());
  files = memoryFiles();
  deps = {
    files,
    pickFiles: vi.fn(async () => null),
    openPath: vi.fn(async () => null),
    newPendingId: (() => {
      let n = 0;
      return () => `pend-${++n}`;
    })(),
  };
});
afterEach(() => controller.stop());

const store = () => {
  const s = controller.state.get().store;
  if (!s) throw new Error('no store');
  return s;
};
const live = (table: string) => countRows(store().db, table, sql`"deleted_at" IS NULL`);

describe('operations handlers', () => {
  it('an unknown account banners the fallback sentence, keeps the drawer and writes nothing', async () => {
    const actions = operationsActions(controller, deps);
    controller.openOverlay({ kind: 'new-tx' });
    const before = await live('transaction');
    await actions.submitTransaction({
      kind: 'expense',
      amountMinor: 100,
      accountId: 'nope',
      description: '',
      occurredAt: Date.now(),
    });
    const s = controller.state.get();
    expect(s.banner?.text).toBe('Не удалось сохранить операцию. Попробуйте ещё раз.');
    expect(s.overlay?.kind).toBe('new-tx');
    expect(await live('transaction')).toBe(before);
  });

  it('a save whose reload fails keeps the drawer and still remembers its account and time', async () => {
    const actions = operationsActions(controller, deps);
    const account = controller.state.get().accounts[0]!;
    controller.openOverlay({ kind: 'new-tx' });
    const reload = vi.spyOn(controller, 'refreshTouched').mockRejectedValueOnce(new Error('disk I/O error'));
    const at = Date.now() - 7_000;
    await actions.submitTransaction({
      kind: 'expense',
      amountMinor: 100,
      accountId: account.id,
      description: '',
      occurredAt: at,
    });
    reload.mockRestore();
    const s = controller.state.get();
    expect(s.banner?.text).toContain('сохранить операцию');
    expect(s.overlay?.kind).toBe('new-tx');
    expect([s.lastUsedAccountId, s.lastOccurredAt]).toEqual([account.id, at]);
  });

  it('a retry after the files failed finishes the same operation instead of a second one', async () => {
    const actions = operationsActions(controller, deps);
    const account = controller.state.get().accounts[0]!;
    const slot = createAttachmentSlot();
    await actions.addAttachmentFiles(slot, [{ name: 'Чек.PDF', bytes: new Uint8Array([1, 2, 3]) }], null);
    expect(slot.get().pending.map((p) => [p.mimeType, p.kind])).toEqual([['application/pdf', 'pdf']]);
    controller.openOverlay({ kind: 'new-tx' });
    files.failNext(1);
    const values = {
      kind: 'expense' as const,
      amountMinor: 500,
      accountId: account.id,
      description: 'x',
      occurredAt: Date.now(),
    };
    await actions.submitTransaction(values, slot);
    expect(controller.state.get().overlay?.kind).toBe('new-tx');
    expect(controller.state.get().banner?.text).toContain('сохранить операцию');
    const created = slot.get().createdId;
    expect(created).not.toBeNull();
    await actions.submitTransaction(values, slot);
    expect(controller.state.get().overlay).toBeNull();
    expect(await countRows(store().db, 'transaction', sql`"description" = 'x'`)).toBe(1);
    expect(await countRows(store().db, 'attachment', sql`"transaction_id" = ${created}`)).toBe(1);
    expect(slot.get().pending).toEqual([]);
  });

  it('deleting a transfer by one side removes both, found through the database', async () => {
    const actions = operationsActions(controller, deps);
    const s = store();
    const a = controller.state.get().accounts[0]!;
    const b = await createAccount(
      s.db,
      { bookId: s.book.id, name: 'Наличные', kind: 'cash', currency: 'RUB' },
      s.ctx(),
    );
    const bundle = await createTransfer(
      s.db,
      {
        bookId: s.book.id,
        sourceAccountId: a.id,
        targetAccountId: b.id,
        amountSourceMinor: 1000,
        occurredAt: 1,
      },
      s.ctx(),
    );
    await actions.deleteTransaction(bundle.target.id);
    expect(
      await countRows(
        s.db,
        'transaction',
        sql`"transfer_link_id" = ${bundle.link.id} AND "deleted_at" IS NULL`,
      ),
    ).toBe(0);
  });

  it('a cross-book transfer into a viewer book is refused in the handler', async () => {
    const actions = operationsActions(controller, deps);
    const s = store();
    const other = await createBook(
      s.db,
      { name: 'Семья', kind: 'personal', defaultCurrency: 'RUB' },
      s.ctx(),
    );
    const target = await createAccount(
      s.db,
      { bookId: other.id, name: 'Общий', kind: 'cash', currency: 'RUB' },
      s.ctx(),
    );
    controller.state.set({
      crossBookTargets: [{ book: { id: other.id, name: 'Семья' }, role: 'viewer', accounts: [target] }],
    });
    controller.openOverlay({ kind: 'new-tx' });
    const before = await live('transaction');
    await actions.submitCrossBookTransfer({
      sourceAccountId: controller.state.get().accounts[0]!.id,
      targetBookId: other.id,
      targetAccountId: target.id,
      amountMinor: 100,
      categoryId: null,
      description: '',
      occurredAt: 1,
    });
    expect(controller.state.get().banner?.text).toBe(
      'Не удалось создать перевод между книгами. Попробуйте ещё раз.',
    );
    expect(controller.state.get().overlay?.kind).toBe('new-tx');
    expect(await live('transaction')).toBe(before);
  });

  it('attachments: the size limit refuses all; a shared digest keeps its file until no row names it', async () => {
    const actions = operationsActions(controller, deps);
    const slot = createAttachmentSlot();
    await actions.addAttachmentFiles(slot, [{ name: 'big.bin', bytes: new Uint8Array(26_214_401) }], null);
    expect(slot.get().pending).toEqual([]);
    expect(controller.state.get().banner?.text).toBe(
      'Суммарный размер вложений превышает 25 МБ — выберите меньше файлов.',
    );

    const account = controller.state.get().accounts[0]!;
    const s = store();
    const { createTransaction } = await import('@repositories/transaction-writes');
    const op = await createTransaction(
      s.db,
      {
        bookId: s.book.id,
        accountId: account.id,
        kind: 'expense',
        amountMinor: 1,
        currency: 'RUB',
        occurredAt: 1,
      },
      s.ctx(),
    );
    const same = new Uint8Array([9, 9]);
    await actions.addAttachmentFiles(
      slot,
      [
        { name: 'a.png', bytes: same },
        { name: 'b.png', bytes: same },
      ],
      op.id,
    );
    expect(slot.get().stored).toHaveLength(2);
    expect(files.files.size).toBe(1);
    await actions.removeAttachment(slot, slot.get().stored[0]!.id, op.id);
    expect(files.files.size).toBe(1);
    await actions.removeAttachment(slot, slot.get().stored[0]!.id, op.id);
    // The first removed row still names the digest.
    expect(files.files.size).toBe(1);
    expect(slot.get().stored).toEqual([]);
  });

  it('a preview that fails goes to the list, not the banner', async () => {
    const actions = operationsActions(controller, deps);
    const slot = createAttachmentSlot({
      stored: [
        {
          id: 'a1',
          transactionId: 't',
          kind: 'pdf',
          mimeType: 'application/pdf',
          byteSize: 1,
          sha256: '0'.repeat(64),
          displayName: 'x.pdf',
          availableLocally: true,
        },
      ],
    });
    controller.showBanner(null);
    await actions.previewAttachment(slot, 'a1');
    expect(slot.get().error).toBe('Не удалось открыть вложение. Попробуйте ещё раз.');
    expect(controller.state.get().banner).toBeNull();
  });

  it('opening a missing planned payment banners and opens nothing', async () => {
    const actions = operationsActions(controller, deps);
    await actions.editPlannedPayment('missing');
    expect(controller.state.get().banner?.text).toBe('Плановая оплата не найдена.');
    expect(controller.state.get().overlay).toBeNull();
  });
});
