// The largest file the page moves, a 256 MB attachment, written and read back through
// @host/fs (chunks of 8 MiB under writeFile and readFile). Prints the host's peak resident
// memory beside a baseline from the same run: a fresh host that moved one 8 MiB file.
// Asserts only that the bytes came back whole.

import { readdirSync, readFileSync } from 'node:fs';
import * as fs from '@host/fs';
import * as path from '@host/path';
import { restartHeadlessHost } from '@host/testing';
import { expect, it } from 'vitest';
import { sized } from './smoke';

const MB = 1_000_000;
const SIZE = Number(process.env.QUORVA_BENCH_MB ?? sized(256, 8)) * MB;

/** The headless host's peak and current resident memory, in MiB (this process has one child). */
function hostMemory(): { peak: number; now: number } {
  for (const task of readdirSync('/proc/self/task')) {
    const children = readFileSync(`/proc/self/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean);
    for (const pid of children) {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      if (!/^Name:\s+quorva-headless/m.test(status)) continue;
      const kib = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
      return { peak: kib('VmHWM') / 1024, now: kib('VmRSS') / 1024 };
    }
  }
  throw new Error('no headless host among the children');
}

function patterned(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i++) bytes[i] = (i * 31 + (i >>> 13)) & 255;
  return bytes;
}

async function roundTrip(size: number) {
  await restartHeadlessHost();
  const dir = await path.join(await path.appLocalDataDir(), 'attachments', 'bench');
  await fs.mkdir(dir, { recursive: true });
  const file = await path.join(dir, 'attachment.pdf');
  const bytes = patterned(size);
  const started = performance.now();
  await fs.writeFile(file, bytes);
  const written = performance.now();
  const back = await fs.readFile(file);
  const read = performance.now();
  expect(back.length).toBe(size);
  expect(Buffer.compare(back, bytes)).toBe(0);
  return { ...hostMemory(), writeMs: written - started, readMs: read - written };
}

it('chunked file transfer: host peak memory', async () => {
  const baseline = await roundTrip(fs.CHUNK_BYTES);
  const large = await roundTrip(SIZE);
  const row = (name: string, r: Awaited<ReturnType<typeof roundTrip>>) =>
    `${name.padEnd(30)} peak ${r.peak.toFixed(0).padStart(5)} MiB  after ${r.now.toFixed(0).padStart(5)} MiB  write ${(r.writeMs / 1000).toFixed(1).padStart(6)} s  read ${(r.readMs / 1000).toFixed(1).padStart(6)} s`;
  console.log(
    [
      'host resident memory (VmHWM, VmRSS of quorva-headless)',
      row('baseline: one 8 MiB chunk', baseline),
      row(`${SIZE / MB} MB attachment in chunks`, large),
      `peak above the baseline: ${(large.peak - baseline.peak).toFixed(0)} MiB (limit 512 MiB in all)`,
    ].join('\n'),
  );
});
