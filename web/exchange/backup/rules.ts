// The rules that keep automatic backups from piling up: coalescing (one per quarter hour),
// de-duplication (nothing changed since the last one) and rolling retention.

import {
  AUTOBACKUP_COALESCE_WINDOW_MS,
  DAY_MS,
  HOUR_MS,
  isAutomaticKind,
  SNAPSHOT_HARD_COUNT_CAP,
  type SnapshotKind,
  type SnapshotListEntry,
} from '@base/backup-names';
import { unpackSnapshotContainerAsync } from '@format/index';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { SnapshotFiles } from './store';

export interface SkipDecision {
  skip: boolean;
  reason?: 'coalesced' | 'deduped';
  previousId?: string;
}

export interface CoalesceOptions {
  now?: number;
  coalesceWindowMs?: number;
}

const newestAutomatic = (entries: readonly SnapshotListEntry[]) =>
  entries.find((e) => isAutomaticKind(e.kind)) ?? null;

/**
 * An automatic backup is skipped while the book's newest automatic one is younger than the
 * window. A backup dated ahead of the clock does not count: it would block backups until then.
 */
export async function checkAutobackupCoalesce(
  store: SnapshotFiles,
  { bookId, kind }: { bookId: string; kind: SnapshotKind },
  options: CoalesceOptions = {},
): Promise<SkipDecision> {
  if (!isAutomaticKind(kind)) return { skip: false };
  const now = options.now ?? Date.now();
  const windowMs = options.coalesceWindowMs ?? AUTOBACKUP_COALESCE_WINDOW_MS;
  const previous = newestAutomatic(await store.list(bookId));
  if (!previous) return { skip: false };
  const age = now - previous.createdAt;
  if (age >= 0 && age < windowMs) return { skip: true, reason: 'coalesced', previousId: previous.id };
  return { skip: false };
}

const encoder = new TextEncoder();

/**
 * The digest of a container's document without its time of writing: two backups of an unchanged
 * book differ only there. The head is written first, so the first such key is the head's (a
 * quote inside a JSON text value is always escaped, so no value can look like the key).
 */
export async function contentDigest(blob: Uint8Array): Promise<string> {
  const { json } = await unpackSnapshotContainerAsync(blob);
  return bytesToHex(sha256(encoder.encode(json.replace(/"exported_at":"[^"]*"/, '"exported_at":""'))));
}

export async function shouldSkipAutobackup(
  store: SnapshotFiles,
  { bookId, kind, blob }: { bookId: string; kind: SnapshotKind; blob: Uint8Array },
  options: CoalesceOptions = {},
): Promise<SkipDecision> {
  const coalesced = await checkAutobackupCoalesce(store, { bookId, kind }, options);
  if (coalesced.skip || !isAutomaticKind(kind)) return coalesced;
  const previous = newestAutomatic(await store.list(bookId));
  if (!previous) return { skip: false };
  let same = false;
  try {
    same = (await contentDigest(await store.read(previous.id))) === (await contentDigest(blob));
  } catch {
    // An unreadable earlier backup is no reason to skip this one.
  }
  return same ? { skip: true, reason: 'deduped', previousId: previous.id } : { skip: false };
}

export interface RetentionOptions {
  now?: number;
  hardCountCap?: number;
  /** 0: no age limit. */
  retainDays?: number;
}

/** The entries retention removes, newest first. Manual backups are never among them. */
export function planRollingRetention(
  entries: readonly SnapshotListEntry[],
  options: RetentionOptions = {},
): SnapshotListEntry[] {
  const now = options.now ?? Date.now();
  const cap = options.hardCountCap ?? SNAPSHOT_HARD_COUNT_CAP;
  const retainDays = options.retainDays ?? 0;
  const sorted = [...entries].sort((a, b) => b.createdAt - a.createdAt);
  const marked = new Set<SnapshotListEntry>();
  if (retainDays > 0) {
    const limit = now - retainDays * DAY_MS;
    for (const e of sorted) if (e.kind !== 'manual' && e.createdAt < limit) marked.add(e);
  }
  const seen = new Set<string>();
  for (const e of sorted) {
    if (e.kind === 'manual' || marked.has(e)) continue;
    const age = now - e.createdAt;
    if (age <= DAY_MS) continue;
    let bucket: string;
    if (age <= 7 * DAY_MS) bucket = `h${Math.floor(e.createdAt / HOUR_MS)}`;
    else if (age <= 30 * DAY_MS) bucket = `d${Math.floor(e.createdAt / DAY_MS)}`;
    else if (age <= 365 * DAY_MS) bucket = `w${Math.floor(e.createdAt / (7 * DAY_MS))}`;
    else {
      marked.add(e);
      continue;
    }
    if (seen.has(bucket)) marked.add(e);
    else seen.add(bucket);
  }
  let count = sorted.length - marked.size;
  for (let i = sorted.length - 1; i >= 0 && count > cap; i--) {
    const e = sorted[i] as SnapshotListEntry;
    if (e.kind === 'manual' || marked.has(e)) continue;
    marked.add(e);
    count--;
  }
  return sorted.filter((e) => marked.has(e));
}

export type WarnLog = (message: string, ...details: unknown[]) => void;

export async function applyRollingRetention(
  store: SnapshotFiles,
  bookId: string,
  options: RetentionOptions = {},
  warn: WarnLog = console.warn,
): Promise<{ prunedCount: number }> {
  const planned = planRollingRetention(await store.list(bookId), options);
  let prunedCount = 0;
  for (const e of planned) {
    try {
      await store.delete(e.id);
      prunedCount++;
    } catch (error) {
      warn('[quorva-core] applyRollingRetention: delete failed', e.id, error);
    }
  }
  return { prunedCount };
}
