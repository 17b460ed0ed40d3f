// Files linked to operations: the rows here, the bytes in the attachment file store. Keys and book
// ids reach file paths, and rows arrive from other devices, so both are checked for their form.
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { deleteJournaled, insertJournaled } from './journal';
import { deleteStamps, insertStamps, updateRow } from './row-writes';
import { type Db, list, selectRows, selectScalar, type WriteContext } from './statements';

export type AttachmentKind = 'image' | 'pdf' | 'other';

export interface AttachmentRecord {
  id: string;
  transactionId: string;
  kind: AttachmentKind;
  mimeType: string;
  byteSize: number;
  sha256: string;
  storageUri: string;
  cloudUri: string | null;
  originalFilename: string | null;
  createdAt: number;
  updatedAt: number;
}

export interface AttachmentView {
  id: string;
  transactionId: string;
  kind: AttachmentKind;
  mimeType: string;
  byteSize: number;
  sha256: string;
  displayName: string;
  availableLocally: boolean;
}

/** What the views need of the attachment file store. */
export interface AttachmentFileStore {
  exists(bookId: string, key: string): Promise<boolean>;
}

export class TransactionForAttachmentNotFoundError extends Error {
  override name = 'TransactionForAttachmentNotFoundError';
  constructor(readonly transactionId: string) {
    super(`Транзакция ${transactionId} не найдена для прикрепления файла.`);
  }
}

export class InvalidAttachmentByteSizeError extends Error {
  override name = 'InvalidAttachmentByteSizeError';
  constructor(readonly byteSize: unknown) {
    super(`Размер вложения должен быть > 0 (получено ${String(byteSize)}).`);
  }
}

const SHA256_KEY = /^[0-9a-f]{64}$/;
const ID_FORM = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** A file key: a lower-case hexadecimal SHA-256, nothing that could climb out of a folder. */
export const isAttachmentKey = (key: unknown): key is string =>
  typeof key === 'string' && SHA256_KEY.test(key);
export const isBookIdForm = (id: unknown): id is string => typeof id === 'string' && ID_FORM.test(id);

export const attachmentStorageUri = (sha256: string): string => `local:${sha256}`;

/** The digest of a "local:" uri, or null for another form or a digest that is not a key. */
export function shaFromStorageUri(uri: string): string | null {
  if (!uri.startsWith('local:')) return null;
  const key = uri.slice('local:'.length);
  return isAttachmentKey(key) ? key : null;
}

export function attachmentKindOf(mimeType: string): AttachmentKind {
  const t = mimeType.toLowerCase();
  if (t.startsWith('image/')) return 'image';
  if (t === 'application/pdf') return 'pdf';
  return 'other';
}

const EXTENSIONS: Record<string, string> = {
  'application/pdf': 'pdf',
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/webp': 'webp',
  'image/heic': 'heic',
  'image/heif': 'heic',
  'image/gif': 'gif',
};

export function attachmentFileName(sha256: string, mimeType: string): string {
  const ext = EXTENSIONS[mimeType];
  const stem = sha256.slice(0, 12);
  return ext ? `${stem}.${ext}` : stem;
}

const COLUMNS = [
  'id',
  'transaction_id',
  'kind',
  'mime_type',
  'byte_size',
  'sha256',
  'storage_uri',
  'cloud_uri',
  'original_filename',
  'created_at',
  'updated_at',
] as const;
type Raw = Record<(typeof COLUMNS)[number], string | number | null>;

const toRecord = (r: Raw): AttachmentRecord => ({
  id: String(r.id),
  transactionId: String(r.transaction_id),
  kind: r.kind as AttachmentKind,
  mimeType: String(r.mime_type),
  byteSize: Number(r.byte_size),
  sha256: String(r.sha256),
  storageUri: String(r.storage_uri),
  cloudUri: r.cloud_uri === null ? null : String(r.cloud_uri),
  originalFilename: r.original_filename === null ? null : String(r.original_filename),
  createdAt: Number(r.created_at),
  updatedAt: Number(r.updated_at),
});

export interface AddAttachmentInput {
  transactionId: string;
  kind: AttachmentKind;
  mimeType: string;
  byteSize: number;
  sha256: string;
  storageUri: string;
  originalFilename?: string | null;
}

const bookOfTransaction = async (db: Db, id: string) => {
  const v = await selectScalar<string>(db, sql`SELECT "book_id" FROM "transaction" WHERE "id" = ${id}`);
  return v === null ? null : String(v);
};

export async function addAttachment(
  db: Db,
  input: AddAttachmentInput,
  ctx: WriteContext,
): Promise<AttachmentRecord> {
  if (!Number.isFinite(input.byteSize) || input.byteSize <= 0) {
    throw new InvalidAttachmentByteSizeError(input.byteSize);
  }
  const bookId = await bookOfTransaction(db, input.transactionId);
  if (bookId === null) throw new TransactionForAttachmentNotFoundError(input.transactionId);
  const row = {
    id: newId(),
    transaction_id: input.transactionId,
    kind: input.kind,
    mime_type: input.mimeType,
    byte_size: input.byteSize,
    sha256: input.sha256,
    storage_uri: input.storageUri,
    cloud_uri: null,
    ...insertStamps(ctx),
    original_filename: input.originalFilename ?? null,
  };
  await insertJournaled(db, 'attachment', row, bookId, ctx);
  return toRecord(row as unknown as Raw);
}

export async function listAttachmentsByTransaction(
  db: Db,
  transactionIds: readonly string[],
): Promise<Map<string, AttachmentRecord[]>> {
  const out = new Map<string, AttachmentRecord[]>();
  if (transactionIds.length === 0) return out;
  for (let i = 0; i < transactionIds.length; i += 500) {
    const rows = await selectRows<Raw>(
      db,
      sql`SELECT ${sql.raw(COLUMNS.map((c) => `"${c}"`).join(', '))} FROM "attachment"
          WHERE "deleted_at" IS NULL AND "transaction_id" IN (${list(transactionIds.slice(i, i + 500))})
          ORDER BY "created_at", "id"`,
      COLUMNS,
    );
    for (const r of rows) {
      const rec = toRecord(r);
      const bucket = out.get(rec.transactionId) ?? [];
      bucket.push(rec);
      out.set(rec.transactionId, bucket);
    }
  }
  return out;
}

export async function deleteAttachment(db: Db, attachmentId: string, ctx: WriteContext): Promise<void> {
  const txId = await selectScalar<string>(
    db,
    sql`SELECT "transaction_id" FROM "attachment" WHERE "id" = ${attachmentId}`,
  );
  if (txId === null) return;
  const bookId = await bookOfTransaction(db, String(txId));
  if (bookId === null) await updateRow(db, 'attachment', attachmentId, deleteStamps(ctx));
  else await deleteJournaled(db, 'attachment', attachmentId, bookId, ctx);
}

/** Views in record order; a key or book id of the wrong form is never asked of the file store. */
export async function toAttachmentViews(
  fileStore: AttachmentFileStore,
  bookId: string,
  records: readonly AttachmentRecord[],
): Promise<AttachmentView[]> {
  return Promise.all(
    records.map(async (r) => {
      const key = shaFromStorageUri(r.storageUri) ?? r.sha256;
      const usable = isAttachmentKey(key) && isBookIdForm(bookId);
      return {
        id: r.id,
        transactionId: r.transactionId,
        kind: r.kind,
        mimeType: r.mimeType,
        byteSize: r.byteSize,
        sha256: r.sha256,
        displayName: r.originalFilename ?? attachmentFileName(key, r.mimeType),
        availableLocally: usable ? await fileStore.exists(bookId, key) : false,
      };
    }),
  );
}
