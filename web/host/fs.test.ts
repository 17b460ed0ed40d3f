// Files larger than one request may carry travel in chunks under readFile and writeFile; the
// callers see the same functions.
import { describe, expect, it } from 'vitest';
import * as fs from './fs';
import { invoke } from './invoke';
import * as path from './path';
import { headlessHost } from './testing';
import { setTransport } from './transport';

const patterned = (n: number) => {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i++) bytes[i] = (i * 31 + (i >>> 13)) & 255;
  return bytes;
};

describe('chunked file transfer through the headless host', () => {
  it('writes and reads back files across chunk borders, and no request is larger than a chunk', async () => {
    headlessHost();
    const dir = await path.join(await path.appLocalDataDir(), 'attachments', 'chunks');
    await fs.mkdir(dir, { recursive: true });
    for (const size of [0, 1, fs.CHUNK_BYTES, fs.CHUNK_BYTES + 1, 2 * fs.CHUNK_BYTES + 5]) {
      const file = await path.join(dir, `f${size}`);
      const bytes = patterned(size);
      await fs.writeFile(file, bytes);
      expect(await fs.size(file)).toBe(size);
      // Compared as buffers: a deep comparison of megabytes takes minutes.
      expect(Buffer.compare(await fs.readFile(file), bytes)).toBe(0);
    }
    // Only the file names are left: every temporary file went into place.
    expect((await fs.readDir(dir)).map((e) => e.name).sort()).toEqual(
      ['f0', 'f1', `f${fs.CHUNK_BYTES}`, `f${fs.CHUNK_BYTES + 1}`, `f${2 * fs.CHUNK_BYTES + 5}`].sort(),
    );
    await expect(
      invoke('plugin:fs|read_file', { path: await path.join(dir, `f${fs.CHUNK_BYTES + 1}`) }),
    ).rejects.toThrow('the file is larger than 8 MiB; read it in chunks');
  }, 180_000);

  it('a failed chunked write leaves the old file, and text keeps its mark and refuses bad UTF-8', async () => {
    headlessHost();
    const dir = await path.join(await path.appLocalDataDir(), 'failed');
    await fs.mkdir(dir, { recursive: true });
    const file = await path.join(dir, 'kept.bin');
    await fs.writeFile(file, Uint8Array.from([1, 2, 3]));
    // A folder of that name appears before the commit: the rename into place fails.
    const blocked = await path.join(dir, 'blocked');
    await fs.mkdir(await path.join(blocked, 'inner'), { recursive: true });
    await expect(fs.writeFile(blocked, patterned(fs.CHUNK_BYTES + 10))).rejects.toThrow(
      `failed to write ${blocked}`,
    );
    expect((await fs.readDir(dir)).map((e) => e.name).sort()).toEqual(['blocked', 'kept.bin']);
    expect(await fs.readFile(file)).toEqual(Uint8Array.from([1, 2, 3]));

    const text = await path.join(dir, 'bom.txt');
    await fs.writeFile(text, Uint8Array.from([0xef, 0xbb, 0xbf, 0x41]));
    expect(await fs.readTextFile(text)).toBe('\ufeffA');
    await fs.writeFile(text, Uint8Array.from([0x41, 0xff]));
    await expect(fs.readTextFile(text)).rejects.toThrow(
      `failed to read text of ${text}: the file is not valid UTF-8`,
    );
    const long = 'я'.repeat(fs.CHUNK_BYTES);
    await fs.writeTextFile(text, long);
    expect(await fs.readTextFile(text)).toBe(long);
  }, 180_000);

  it('reads the pieces as bytes where the transport carries them so', async () => {
    const host = headlessHost();
    const dir = await path.join(await path.appLocalDataDir(), 'as-bytes');
    await fs.mkdir(dir, { recursive: true });
    const file = await path.join(dir, 'f');
    const bytes = patterned(fs.CHUNK_BYTES + 3);
    await fs.writeFile(file, bytes);
    const asBytes: string[] = [];
    // The headless host answers Base64; this stands for the window's fetch of the raw body.
    setTransport({
      invoke: (cmd, args) => host.invoke(cmd, args),
      subscribe: (event, handler) => host.subscribe(event, handler),
      async invokeBytes(cmd, args) {
        asBytes.push(cmd);
        const answer = (await host.invoke(cmd, args)) as { data: string; size: number };
        return { ...answer, data: Buffer.from(answer.data, 'base64') };
      },
    });
    try {
      expect(Buffer.compare(await fs.readFile(file), bytes)).toBe(0);
      const pieces: Uint8Array[] = [];
      for await (const piece of fs.readFileChunks(file, 1 << 20)) pieces.push(piece);
      expect(pieces).toHaveLength(9);
      expect(Buffer.compare(Buffer.concat(pieces), bytes)).toBe(0);
      expect(asBytes).toHaveLength(2 + 9);
      expect(new Set(asBytes)).toEqual(new Set(['plugin:fs|read_file_chunk']));
    } finally {
      setTransport(host);
    }
  }, 180_000);
});
