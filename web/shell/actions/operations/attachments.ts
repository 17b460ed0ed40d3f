// An operation's attachments: the drawer's slot of files, the file store behind it, and the
// handlers that pick, add, remove, preview and list them.

import { createPatchStore, type PatchStore } from '@base/patch-store';
import type { ReadyStore } from '@data/store';
import * as dialog from '@host/dialog';
import * as fs from '@host/fs';
import * as shell from '@host/shell';
import {
  type AttachmentView,
  addAttachment,
  attachmentKindOf,
  deleteAttachment,
  listAttachmentsByTransaction,
  toAttachmentViews,
} from '@repositories/attachments';
import { digestNamedElsewhere } from '@repositories/touched-rows';
import { humanizeError } from '@ui/humanize';
import { MAX_ATTACHMENT_BYTES } from '../../state';
import { bannerOn, OPERATION_TEXTS, type OperationsHost, PHRASES } from './host';

// ---- the drawer's slot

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

export type AttachmentSlot = PatchStore<AttachmentSlotState>;

export function createAttachmentSlot(initial: Partial<AttachmentSlotState> = {}): AttachmentSlot {
  const state: AttachmentSlotState = {
    pending: [],
    stored: [],
    busy: false,
    error: null,
    createdId: null,
    ...initial,
  };
  return createPatchStore(state);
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

// ---- the file store and the dialogs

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

/** Stores the slot's pending files on the operation, as a new operation's submission does too. */
export async function storePending(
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

// ---- the handlers

export function attachmentHandlers(host: OperationsHost, deps: OperationsDeps) {
  const banner = bannerOn(host);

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

  return { pickAttachments, addAttachmentFiles, removeAttachment, previewAttachment, loadAttachments };
}
