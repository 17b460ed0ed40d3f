// The attachment file store on the real file access of the headless host.
import * as fs from '@host/fs';
import * as path from '@host/path';
import { headlessHost } from '@host/testing';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  InvalidAttachmentPathError,
  LocalAttachmentFileStore,
  previewFileName,
  sha256Hex,
} from './file-store';

const BOOK = '0190a000-0000-7000-8000-0000000000b1';
const OTHER = '0190a000-0000-7000-8000-0000000000b2';

describe('attachment file store', () => {
  beforeAll(() => {
    headlessHost();
  });

  it('stores one file per content and book, reads, lists its size, deletes and cleans orphans', async () => {
    const store = new LocalAttachmentFileStore();
    const bytes = new TextEncoder().encode('чек');
    const a = await store.put({ bookId: BOOK, bytes });
    const b = await store.put({ bookId: BOOK, bytes });
    await store.put({ bookId: OTHER, bytes });
    expect(a).toEqual({ sha256: sha256Hex(bytes), byteSize: bytes.length, storageUri: `local:${a.sha256}` });
    expect(b).toEqual(a);
    const folder = await path.join(await path.appLocalDataDir(), 'attachments', BOOK);
    expect((await fs.readDir(folder)).map((e) => e.name)).toEqual([a.sha256]);
    expect(await store.get(BOOK, a.sha256)).toEqual(bytes);
    expect(await store.totalSizeBytes(BOOK)).toBe(bytes.length);

    const orphan = await store.put({ bookId: BOOK, bytes: new Uint8Array([1]) });
    expect(await store.cleanupOrphans(BOOK, new Set([a.sha256]))).toEqual({ removed: 1, freedBytes: 1 });
    expect(await store.exists(BOOK, orphan.sha256)).toBe(false);
    await store.delete(BOOK, a.sha256);
    expect(await store.get(BOOK, a.sha256)).toBeNull();
    expect(await store.exists(OTHER, a.sha256)).toBe(true);
  });

  it.each([
    ['../../etc', '0'.repeat(64)],
    [BOOK, '../../../../etc/passwd'],
    [BOOK, 'A'.repeat(64)],
    ['', '0'.repeat(64)],
  ])('refuses book %j with key %j before it becomes a path', async (bookId, sha) => {
    const store = new LocalAttachmentFileStore();
    await expect(store.get(bookId, sha)).rejects.toBeInstanceOf(InvalidAttachmentPathError);
    await expect(store.delete(bookId, sha)).rejects.toBeInstanceOf(InvalidAttachmentPathError);
    expect(await store.exists(bookId, sha)).toBe(false);
  });

  it('copies for viewing under a cleaned name, and fails plainly when the file is missing', async () => {
    const store = new LocalAttachmentFileStore();
    const put = await store.put({ bookId: BOOK, bytes: new Uint8Array([7, 7]) });
    const p = await store.copyToPreview(BOOK, put.sha256, 'application/pdf', 'a/b:c*?"<>|.pdf');
    expect(p.endsWith('/attachments/__preview__/a_b_c______.pdf')).toBe(true);
    expect(await fs.readFile(p)).toEqual(new Uint8Array([7, 7]));
    await expect(store.copyToPreview(BOOK, 'f'.repeat(64), 'image/png')).rejects.toThrow(
      'Файл вложения отсутствует локально (sha=ffffffffffff).',
    );
    expect(previewFileName(null, 'ab'.repeat(32), 'IMAGE/JPEG')).toBe('abababababab.jpg');
    expect(previewFileName('..', 'ab'.repeat(32), 'x')).toBe('__');
    expect(previewFileName('x'.repeat(300), 'ab'.repeat(32), 'x')).toHaveLength(200);
  });
});
