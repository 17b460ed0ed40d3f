import { gzipSync, zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { unpackSnapshotChunks } from './container';

const text = JSON.stringify({
  format: 'quorva',
  rows: Array.from({ length: 500 }, (_, i) => `строка ${i} ё`),
});
const gz = gzipSync(new TextEncoder().encode(text), { level: 6, mtime: 0 });

async function* chunksOf(bytes: Uint8Array, size: number) {
  for (let at = 0; at < bytes.length; at += size) yield bytes.subarray(at, at + size);
}

describe('a container read as it arrives', () => {
  it.each([1, 7, 18, 1000, gz.length])(
    'inflates and decodes chunks of %i bytes to the whole text',
    async (size) => {
      expect((await unpackSnapshotChunks(chunksOf(gz, size))).json).toBe(text);
    },
  );

  it('reads a ZIP whole, as the bytes reader does', async () => {
    const zip = zipSync({ 'data.json': new TextEncoder().encode(text) });
    expect((await unpackSnapshotChunks(chunksOf(zip, 100))).json).toBe(text);
  });

  const damaged = (edit: (b: Uint8Array) => Uint8Array) => edit(gz.slice());
  it.each([
    ['a bomb past the limit', gzipSync(new Uint8Array(1 << 20)), /слишком большой/],
    ['a cut file', damaged((b) => b.subarray(0, b.length - 20)), /ни ZIP, ни gzip/],
    ['a file without its trailer', damaged((b) => b.subarray(0, b.length - 8)), /ни ZIP, ни gzip/],
    [
      'a wrong checksum',
      damaged((b) => {
        b[b.length - 8] = ((b[b.length - 8] ?? 0) + 1) & 0xff;
        return b;
      }),
      /checksum/,
    ],
    [
      'a wrong length',
      damaged((b) => {
        b[b.length - 1] = 0x7f;
        return b;
      }),
      /checksum/,
    ],
    ['not gzip at all', new TextEncoder().encode('{"format":"quorva","x":"padding"}'), /ни ZIP, ни gzip/],
    ['nothing', new Uint8Array(0), /ни ZIP, ни gzip/],
  ])('refuses %s', async (_, bytes, message) => {
    await expect(unpackSnapshotChunks(chunksOf(bytes, 5), { maxInflatedBytes: 64 * 1024 })).rejects.toThrow(
      message,
    );
  });
});
