// One pass of the pull over the envelopes above the cursor. Every decision here follows from what
// every device reads alike (the log, the manifest, the memberships the log made), never from when
// this device first saw an envelope: this device's time may delay an envelope, never drop one.
//
// The roles that decide an envelope are those the log made before it, kept beside the cursor: the
// book here may already hold this device's own membership changes that come later in the log.
//
// Refused (skipped on every device alike, never tried again):
// - an envelope whose bytes differ from the manifest's hash, that breaks the chain, that carries a
//   clock that is not a clock text or a device or member id over 128 characters: dead letters at
//   once. Only bytes no index entry vouches for that do not parse are tried again (five passes);
// - an envelope of an actor the book gives no role, or a viewer; an actor the book has had (its
//   membership was deleted) is no joining editor: it comes back only by a new invitation;
// - an envelope of a device that the log shows writing as another member before: the first
//   envelope the log shows of a device above the compaction fixes its member. A compaction drops
//   the bindings below it on every device alike (a device that starts from its snapshot has none),
//   so a device id is bound by the same envelope everywhere;
// - a change of memberships by anyone but the owner, except the own editor membership of an actor
//   the book has no membership of (joining), and the hints of one's own row.
// - an envelope naming a member with bound keys that none of them signed, a key announced unsigned,
//   and a change of keys not signed by the owner (signing.ts): judged by the bindings below it.
// An envelope of this device refused so, one whose bytes it recorded pushing, is one the others do
// not hold: the engine brings the book back (engine.ts) and says which changes were not accepted.
// Another's envelope written in this device's id is decided as any other, and takes nothing back;
// when it bound the id to another member, the engine writes under a new id from then on and pushes
// again what the log refused of it for that binding alone.
//
// Waits (held; the cursor keeps it and later passes try it again, however long it takes):
// - an envelope with a clock more than 5 minutes ahead of this device's: until this device's clock
//   reaches it (less the 5 minutes). A pass does not even read it again before then;
// - behind it, only the envelopes that touch one of its rows; when it is an owner's change of a
//   membership (a row, its member or role, not a name hint), every later change of memberships and
//   the later envelopes of the members whose rows it changes (every envelope, where it gives the
//   book its first roles or may leave it none, or names more than 256), and when it is a joining
//   actor's own membership, the later envelopes of that actor (past 256 named, of every joining
//   actor). Both wait before their actor's role is judged: it is judged by the roles the log made
//   before it. Anyone else's envelope is judged alike before or after it, so it does not wait;
// - an envelope whose rows fail to apply while an earlier one waits (it may need that one's rows);
// - an envelope the manifest lists and the storage lacks: nothing waits behind it (its rows are
//   unknown). The pass reads on past it; once it has found 96 missing that it never read before,
//   it goes on at the manifest's index tail and leaves the rest to read in the next passes. Known
//   missing ones are asked for again 64 per pass, the runs asked longest ago first.
// A head the storage does not hold fails the pass before it applies anything: the engine looks for
// the real head by probing the stored names and reads up to it.
//
// Places of tags and counterparties among rows of one name: an envelope moves a row to its seq only
// when its name write wins on the log's clock of that name (kept as the row's `_log_name` field
// clock, raised by the log's envelopes alone), or when it brings the row back from a delete. Per
// row, envelopes apply in log order on every device (what waits behind a held one is what touches
// its rows), so every device, and the writer at its landing, derives the same places.
//
// Held envelopes are kept as runs per member the log knows, and the actors it does not know share
// one member's bound, so invented ids do not multiply it; the rows kept for what waits behind are
// bounded per member in count and in characters. Each once applied is never applied again, dead
// letters are kept only where a held run reads again, and a pass looks only at what may have
// changed, so its time does not grow with the number held.
import { LOG_ORDERED_TABLES } from '@repositories/unique-pairs';
import type { ApplyPlan, FailedRow } from './apply-plan';
import { hashBytes, unpackEnvelope } from './envelope';
import { LOG_NAME_FIELD, logOrderOf, placesThatHold, resolveEvents, returnsRow, rowKey } from './merge';
import {
  type Envelope,
  EnvelopeMissingError,
  type HeldRun,
  isMemberRole,
  type LogMembership,
  MAX_REMOTE_CLOCK_SKEW_MS,
  PULL_APPLY_GROUP_MAX_ENVELOPES,
  PULL_APPLY_GROUP_MAX_ROWS,
  type RefusedOwn,
} from './protocol';
import {
  changesMembership,
  clockProblem,
  type Fetcher,
  MAX_ID_CHARS,
  MAX_MISSING_READS_PER_PASS,
} from './pull-limits';
import {
  applyOne,
  ctxFor,
  deadLetter,
  failEnvelope,
  flush,
  settleKept,
  skip,
  touchesMembership,
} from './pull-pass/apply';
import { bindingsAfter, cursorFloor, deadAbove, loadKeys, membersAfter, saveKeys } from './pull-pass/cursor';
import { addHeld, behindHeld, kept, noteLate, planRetries, waitsForMemberships } from './pull-pass/held';
import {
  actorRefusal,
  BOUND_REFUSAL,
  beyondTheList,
  bind,
  holderOf,
  isOwn,
  loadMembers,
  loadRoles,
  noteMemberships,
  ownedByRun,
  refusesMembershipChange,
} from './pull-pass/members';
import { checkHead, missing, single, takeOutOfMissing } from './pull-pass/missing';
import { type GroupItem, PassState } from './pull-pass/state';

export class PullPass extends PassState {
  /** Runs the pass; answers the runs still held and the dead letters above the cursor. */
  async run(): Promise<{
    held: HeldRun[];
    deadSeqs: number[];
    refusedOwn: RefusedOwn[];
    scanned: number;
    members: Record<string, LogMembership> | undefined;
    devices: Record<string, string> | undefined;
    deviceSeqs: Record<string, number> | undefined;
  }> {
    const total = this.head - this.floor;
    await loadKeys(this);
    await loadMembers(this);
    await loadRoles(this);
    this.startRoles = new Map(this.roles);
    this.host.progress({ stage: 'pull-fetch', current: 0, total });
    if (!this.store.getExistingRowIds) this.known = await this.store.getKnownRowIds(this.host.syncedTables);
    const retry = planRetries(this);
    this.scannedTo = this.scanned;
    let fetcher: Fetcher | null = null;
    try {
      for (const { seq, run } of retry) if (run.reason !== 'missing') this.pending.set(seq, run);
      for (const { seq, run } of retry) {
        await this.visit(seq, run, (s) => single(this, s));
        this.pending.delete(seq);
      }
      for (const run of this.unread) {
        // Read as the scan reads: what is stored applies now, what is not joins the known missing.
        while (run.from <= run.to && this.misses < MAX_MISSING_READS_PER_PASS) {
          const seq = run.from;
          await this.visit(seq, null, (s) => single(this, s), seq);
          run.from += 1;
          run.count = run.to - run.from + 1;
          if (run.from > run.to) this.held.splice(this.held.indexOf(run), 1);
        }
      }
      if (this.head > this.scanned) {
        fetcher = this.host.makeFetcher(this.manifest, this.scanned + 1, this.uris);
        const f = fetcher;
        let seq = this.scanned + 1;
        while (seq <= this.head) {
          const next = await this.visit(seq, null, (s) => f.get(s));
          this.scannedTo = Math.max(this.scannedTo, next - 1);
          seq = next;
        }
      }
      await flush(this);
      await saveKeys(this);
    } catch (e) {
      fetcher?.dispose();
      try {
        await flush(this);
        await saveKeys(this);
      } catch {
        throw e;
      }
      throw e;
    }
    fetcher?.dispose();
    const floor = cursorFloor(this);
    const bindings = bindingsAfter(this);
    return {
      held: this.held,
      deadSeqs: deadAbove(this, floor, this.held),
      refusedOwn: this.refusedOwn,
      scanned: Math.max(this.scannedTo, this.head),
      members: membersAfter(this),
      devices: bindings.devices,
      deviceSeqs: bindings.deviceSeqs,
    };
  }

  /**
   * Decides one envelope; answers the next seq to visit (past a run of missing ones, the first
   * the manifest's index tail names).
   */
  private async visit(
    seq: number,
    retried: HeldRun | null,
    get: (seq: number) => Promise<Uint8Array>,
    end = this.head,
  ): Promise<number> {
    this.host.progress({ stage: 'pull-fetch', current: seq - this.floor, total: this.head - this.floor });
    const entry = this.entries.get(seq);
    if (this.settled.has(seq)) return seq + 1;
    let bytes: Uint8Array;
    try {
      bytes = await get(seq);
    } catch (e) {
      if (!(e instanceof EnvelopeMissingError)) throw e;
      if (retried?.reason === 'missing') return seq + 1;
      await checkHead(this);
      return missing(this, seq, entry, end);
    }
    if (retried?.reason === 'missing') takeOutOfMissing(this, seq);
    const hash = hashBytes(bytes);
    let envelope: Envelope | null = null;
    let rejected: string | null = null;
    if (entry && entry.plaintext_hash !== hash) {
      rejected = 'SHA-256 differs from the manifest index';
      try {
        envelope = unpackEnvelope(bytes, { seq });
      } catch {
        // Its rows are unknown; the dead letter names the envelope itself.
      }
    } else {
      try {
        envelope = unpackEnvelope(bytes, { seq });
      } catch (e) {
        // Bytes the index vouches for read alike on every device: refused, not a stalled pass.
        if (entry) rejected = (e instanceof Error ? e.message : String(e)).slice(0, 200);
      }
      const expected =
        this.entries.get(seq - 1)?.plaintext_hash ?? (seq - 1 === this.manifest.compaction_seq ? '' : null);
      if (envelope && expected !== null && envelope.previous_hash !== expected) {
        rejected = `previous_hash ${envelope.previous_hash.slice(0, 16)} does not continue the chain`;
      }
    }
    // A run of one device holds only its envelopes: another's inside it was decided already.
    if (retried && envelope && retried.reason !== 'missing' && !ownedByRun(this, envelope, retried)) {
      return seq + 1;
    }
    if (!retried && envelope && kept(this, seq, holderOf(this, envelope))) return seq + 1;
    const limit = this.now() + MAX_REMOTE_CLOCK_SKEW_MS;
    const clock = envelope && rejected === null ? clockProblem(envelope, limit) : null;
    if (clock?.kind === 'malformed') rejected = `malformed clock ${clock.hlc.slice(0, 64)}`;
    if (rejected === null && envelope && idTooLong(envelope)) rejected = 'device or member id too long';
    if (rejected !== null || envelope === null) {
      const reason = rejected ?? 'unreadable';
      await flush(this);
      const rows: FailedRow[] = envelope
        ? rowsOf(envelope, reason)
        : [{ table: 'sync_envelope', row_id: String(seq), op: 'insert', error: reason }];
      // What every device reads alike is refused at once; bytes the index does not vouch for may
      // be a bad read, and are tried again.
      if (rejected !== null || entry) {
        await deadLetter(this, seq, rows);
        if (this.streak?.seq === seq) this.streak = null;
      } else await failEnvelope(this, seq, rows, reason);
      await skip(this, seq, envelope?.device_id ?? entry?.device_id ?? '');
      return seq + 1;
    }

    // Judged by the keys bound below it, whenever it is judged; what they refuse binds no device.
    const keys = (await this.ring?.judge(seq, envelope, bytes, this.roles)) ?? {
      refused: null,
      signer: null,
    };
    if (keys.refused === null) {
      if ((retried === null || retried.reason === 'missing') && seq <= this.scanned)
        noteLate(this, seq, envelope);
      bind(this, seq, envelope);
    }
    if (this.members === null && this.store.getMembershipMembers && changesMembership(envelope)) {
      const rows = envelope.events.filter((e) => e.table === 'book_membership').map((e) => e.row_id);
      for (const [row, member] of await this.store.getMembershipMembers(rows))
        this.rowMembers.set(row, member);
    }
    if (waitsForMemberships(this, seq, envelope)) {
      addHeld(this, seq, 'behind', envelope.device_id, envelope);
      return seq + 1;
    }
    const refusal = actorRefusal(this, envelope) ?? keys.refused;
    if (refusal !== null) {
      await flush(this);
      console.warn(`[quorva-sync] envelope seq=${seq} refused: ${refusal}`);
      // A device that signs records what it pushed: an envelope its id names is not its own for that.
      const own = keys.refused !== null ? (this.own?.has(hash) ?? false) : isOwn(this, envelope, hash);
      if (own) {
        const from = this.ownFrom.get(hash);
        this.refusedOwn.push({
          seq,
          events: envelope.events.length,
          reason: refusal,
          ...(refusal.startsWith(BOUND_REFUSAL) ? { bound: true as const } : {}),
          ...(from !== undefined ? { from } : {}),
        });
      }
      await skip(this, seq, envelope.device_id);
      return seq + 1;
    }
    await this.host.lookUp(envelope.events, this.known, this.index, this.looked);
    const pastList = await beyondTheList(this, envelope);
    const membershipRefusal = pastList !== null || (await refusesMembershipChange(this, envelope));
    if (membershipRefusal) {
      await flush(this);
      const why = pastList ?? `member ${envelope.actor_member_id} may not change the book's memberships`;
      console.warn(`[quorva-sync] envelope seq=${seq}: ${why}; skipped`);
      if (isOwn(this, envelope, hash)) {
        this.refusedOwn.push({ seq, events: envelope.events.length, reason: 'membership' });
      }
      await skip(this, seq, envelope.device_id);
      return seq + 1;
    }
    if (keys.refused === null && (envelope.key || envelope.keys)) {
      this.ring?.accept(seq, envelope, keys.signer);
      this.ringChanged = true;
    }
    if (behindHeld(this, seq, envelope)) {
      addHeld(this, seq, 'behind', envelope.device_id, envelope);
      return seq + 1;
    }
    if (clock?.kind === 'ahead') {
      console.warn(
        `[quorva-sync] envelope seq=${seq} waits: clock ${clock.hlc.slice(0, 64)} of device ${envelope.device_id} is more than 5 minutes ahead`,
      );
      addHeld(this, seq, 'clock-ahead', envelope.device_id, envelope, clock.at - MAX_REMOTE_CLOCK_SKEW_MS);
      return seq + 1;
    }
    for (const e of envelope.events) this.host.observe(e.hlc);
    await settleKept(this, envelope);
    // Read before this envelope's merge: an envelope may carry that field itself.
    const before = new Map<string, string>();
    for (const e of envelope.events) {
      const key = rowKey(e.table, e.row_id);
      if (!LOG_ORDERED_TABLES.has(e.table)) continue;
      if (!this.logNames.has(key))
        this.logNames.set(key, this.index.getField(e.table, e.row_id, LOG_NAME_FIELD) ?? '');
      before.set(key, this.logNames.get(key) as string);
    }
    if (noteMemberships(this, envelope)) await loadRoles(this);
    const deleted = new Set(
      envelope.events.map((e) => rowKey(e.table, e.row_id)).filter((k) => this.index.tombstones.has(k)),
    );
    const plan = resolveEvents(envelope.events, { knownRows: this.known, clockIndex: this.index });
    for (const insert of plan.inserts) {
      let set = this.known.get(insert.table);
      if (!set) {
        set = new Set();
        this.known.set(insert.table, set);
      }
      set.add(insert.row_id);
      if (insert.table === 'book_membership' && this.members === null) {
        const member = insert.fields.member_id;
        const role = insert.fields.role;
        if (typeof member === 'string' && isMemberRole(role)) this.roles.set(member, role);
      }
    }
    const places = placesThatHold(
      envelope.events,
      logOrderOf(seq, envelope.events, (t, r) => deleted.has(rowKey(t, r)) && returnsRow(plan, t, r)),
      this.logNames,
    );
    const ctx = { ...ctxFor(this, envelope), logOrder: places.positions, own: isOwn(this, envelope, hash) };
    const item: GroupItem = { seq, envelope, plan, ctx, names: places.names, before };
    if (touchesMembership(plan) || !this.store.applyPlans || retried) {
      await flush(this);
      await applyOne(this, item);
      return seq + 1;
    }
    this.group.push(item);
    this.groupRows += planRows(plan);
    if (this.group.length >= PULL_APPLY_GROUP_MAX_ENVELOPES || this.groupRows >= PULL_APPLY_GROUP_MAX_ROWS) {
      await flush(this);
    }
    return seq + 1;
  }
}

const planRows = (p: ApplyPlan) => p.inserts.length + p.fieldUpdates.length + p.deletes.length;

const idTooLong = (envelope: Envelope) =>
  envelope.device_id.length > MAX_ID_CHARS || (envelope.actor_member_id?.length ?? 0) > MAX_ID_CHARS;

const rowsOf = (envelope: Envelope, error: string): FailedRow[] =>
  envelope.events.map((e) => ({
    table: e.table,
    row_id: e.row_id,
    op: e.kind === 'delete' ? 'delete' : 'update',
    error,
  }));
