// What the sync screen reads of a book's pull cursors: the envelopes that wait and whose they
// are, and this device's changes the others refused. The cursors are the engine's records in the
// settings; anything there that is not in their form is passed over.

import { listSettingKeys, readSetting } from '@repositories/app-settings';
import { findBookMembership, getMember } from '@repositories/books';
import type { Db } from '@repositories/statements';
import { parseWriterNote } from '../protocol';
import {
  type HeldChangesView,
  type HeldReason,
  type HeldSummaryInput,
  heldChangesView,
  type RefusedChangesView,
  type RefusedNoteInput,
  type RenewedWriterView,
  refusedChangesView,
} from './sync-view';

const REASONS: ReadonlySet<string> = new Set<HeldReason>(['clock-ahead', 'missing', 'behind']);
const record = (v: unknown): Record<string, unknown> | null =>
  v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const count = (v: unknown, fallback: number): number =>
  typeof v === 'number' && Number.isSafeInteger(v) && v > 0 ? v : fallback;

/** The held entries of one cursor: runs of one device with their count, or one envelope each. */
export function heldOfCursor(cursor: unknown): HeldSummaryInput {
  const byDevice: HeldSummaryInput['byDevice'][number][] = [];
  let waiting = 0;
  const held = record(cursor)?.held;
  for (const item of Array.isArray(held) ? held : []) {
    const h = record(item);
    if (!h || typeof h.reason !== 'string' || !REASONS.has(h.reason)) continue;
    const envelopes = count(h.count, 1);
    const until = h.reason === 'clock-ahead' && typeof h.until === 'number' ? h.until : null;
    waiting += envelopes;
    byDevice.push({
      deviceId: text(h.deviceId) ?? '',
      memberId: text(h.memberId),
      reason: h.reason as HeldReason,
      envelopes,
      until,
    });
  }
  // A snapshot ahead of this device's clock holds itself and everything above it.
  const snap = record(record(cursor)?.snapshotWait);
  if (snap && typeof snap.until === 'number') {
    const envelopes = count(snap.envelopes, 1);
    waiting += envelopes;
    byDevice.push({
      deviceId: text(snap.deviceId) ?? '',
      memberId: text(snap.memberId),
      reason: 'clock-ahead',
      envelopes,
      until: snap.until,
    });
  }
  return { waiting, byDevice };
}

export function refusedOfCursor(cursor: unknown): RefusedNoteInput | null {
  const note = record(record(cursor)?.refusedOwn);
  if (!note || typeof note.changes !== 'number' || typeof note.reason !== 'string') return null;
  return { at: typeof note.at === 'number' ? note.at : 0, changes: note.changes, reason: note.reason };
}

export interface SyncNotes {
  held: HeldChangesView | null;
  refused: RefusedChangesView | null;
  renewed?: RenewedWriterView | null;
  /** Why the last pass took nothing of the cloud's book (a snapshot or manifest it refused). */
  pullError?: string | null;
}

/** The error a cursor keeps, cut to what a line on the screen holds. */
export function pullErrorOfCursor(cursor: unknown): string | null {
  const error = record(cursor)?.lastError;
  return typeof error === 'string' && error.trim() !== '' ? error.trim().slice(0, 300) : null;
}

/** The waiting and refused changes of a book over all its pull cursors, with the members' names. */
export async function loadSyncNotes(db: Db, bookId: string, unknownName: string): Promise<SyncNotes> {
  const summary: { waiting: number; byDevice: HeldSummaryInput['byDevice'][number][] } = {
    waiting: 0,
    byDevice: [],
  };
  let refused: RefusedNoteInput | null = null;
  let pullError: string | null = null;
  for (const key of await listSettingKeys(db, `sync.pull_cursor.${bookId}.`)) {
    const value = await readSetting(db, key);
    let cursor: unknown = null;
    try {
      cursor = value === null ? null : JSON.parse(value);
    } catch {
      continue;
    }
    const one = heldOfCursor(cursor);
    summary.waiting += one.waiting;
    summary.byDevice.push(...one.byDevice);
    pullError ??= pullErrorOfCursor(cursor);
    const note = refusedOfCursor(cursor);
    if (note && (!refused || note.at > refused.at)) refused = note;
  }
  let renewed: RenewedWriterView | null = null;
  for (const key of await listSettingKeys(db, `sync.writer.${bookId}.`)) {
    const note = parseWriterNote(await readSetting(db, key));
    if (note && (!renewed || note.at > renewed.at)) renewed = { at: note.at, changes: note.changes };
  }
  return {
    held: await namedHeld(db, summary, unknownName, bookId),
    refused: refusedChangesView(refused),
    renewed,
    pullError,
  };
}

/**
 * Waiting envelopes with their members' names as this book has them: this device's member row,
 * else the hints of the member's membership in `bookId` (the rows of members first seen on other
 * devices travel only as those hints).
 */
export async function namedHeld(
  db: Db,
  summary: HeldSummaryInput,
  unknownName: string,
  bookId?: string,
): Promise<HeldChangesView | null> {
  const names = new Map<string, string>();
  for (const memberId of new Set(summary.byDevice.map((d) => d.memberId))) {
    if (memberId === null) continue;
    const member = await getMember(db, memberId);
    const hints = member?.display_name || !bookId ? null : await findBookMembership(db, bookId, memberId);
    const name =
      member?.display_name || hints?.member_hint_display_name?.trim() || hints?.member_hint_email?.trim();
    if (name) names.set(memberId, name);
  }
  return heldChangesView(
    summary,
    (memberId) => (memberId === null ? null : (names.get(memberId) ?? null)),
    unknownName,
  );
}
