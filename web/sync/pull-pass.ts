// One pass of the pull over the envelopes above the cursor. Every decision here follows from what
// every device reads alike (the log, the manifest, the memberships the log made), never from when
// this device first saw an envelope: this device's time may delay an envelope, never drop one.
//
// The rules every device applies alike, cited where the code applies them (`// P3`):
// P1. An envelope is decided once: applied, skipped or a dead letter, it is never applied again;
//     only the held runs the cursor keeps are read again, each by the run it is held in.
// P2. Bytes that differ from the manifest's hash, that break the chain, or that the index vouches
//     for and do not parse are a dead letter at once; unvouched bytes that do not parse are tried
//     again (five passes).
// P3. An envelope with a clock that is no clock text, or a device or member id over 128
//     characters, is a dead letter at once.
// P4. The roles that judge an envelope are those the log made before it, kept beside the cursor;
//     the book here may already hold this device's own later changes of memberships.
// P5. A device is one member: its first envelope above the compaction binds it, and an envelope
//     of it in another member's name is refused. A compaction drops the bindings below it.
// P6. In a book with roles, an envelope that names no member, of a viewer, of a removed member, or
//     of an actor the book never had that does not write its own editor membership, is refused.
// P7. Memberships are the owner's to change: another may only add its own editor membership when
//     it joins (never under a row id of a membership issued again) and change the hints of its own
//     row; a change beyond the cloud's list is refused, and a row under the listed owner's account
//     comes in only as owner.
// P8. An envelope naming a member with bound keys none of them signed, a key announced unsigned,
//     or a change of keys the owner did not sign is refused, judged by the keys bound below it.
//     Only the owner binds keys (her own first by her announcement); another member's announced
//     key waits for her confirmation and binds nothing.
// P9. An envelope with a clock more than 5 minutes ahead waits until this device's clock reaches
//     it, less the 5 minutes; so does a snapshot, while what touches none of its rows applies.
//     One still over 30 days ahead once two other members' envelopes after it carry clocks 30
//     days behind its own is refused, so a clock years ahead holds no cursor for ever.
// P10. Behind a held envelope wait only those that touch one of its rows; behind an owner's held
//     change of memberships, the later changes of memberships and the later envelopes of the
//     members it changes (every envelope, where it may give or leave no roles or names over 256);
//     behind a joining actor's held membership, that actor's later envelopes.
// P11. An envelope the manifest lists and the storage lacks holds nothing behind it: the pass
//     reads on past it and asks for it again within a budget (96 new misses, 64 probes a pass).
//     One whose rows fail to apply waits while an earlier one is held, or is missing and may make
//     a row it lacks.
// P12. A head the storage lacks fails the pass before it applies anything; the engine reads up to
//     the real head, found by probing the stored names.
// P13. Refused, an envelope of this device (the bytes it recorded pushing) takes its edits back;
//     refused only for its id's binding, they go out again under a new id. Another's envelope in
//     this device's id takes nothing back.
// P14. A listed envelope stored after this device read past it, that may decide later ones (a
//     change of memberships, a device's binding), makes the engine read the log again from the start.
// P15. An envelope moves a row among the rows of one name only when its name write wins on the
//     log's clock of that name, or it brings the row back from a delete; per row, envelopes apply
//     in log order.
// P16. A snapshot's memberships stand only as far as the cloud's list vouches for them: roles are
//     capped at the list's, and a member the list does not name gains nothing by the snapshot.
//
// Bounds: held envelopes are kept as runs per member the log knows, and the actors it does not
// know share one member's bound, so invented ids do not multiply it; the rows kept for what waits
// behind are bounded per member in count and in characters. Once it has found 96 missing it never
// read before, a pass goes on at the manifest's index tail and leaves the rest to the next passes;
// known missing ones are asked for again the runs asked longest ago first. Dead letters are kept
// only where a held run reads again, and a pass looks only at what may have changed, so its time
// does not grow with the number held.
import { LOG_ORDERED_TABLES } from '@repositories/unique-pairs';
import type { ApplyPlan, FailedRow } from './apply-plan';
import { hashBytes, unpackEnvelope } from './envelope';
import { carryWitnesses, FAR_REFUSAL, noteWitness, tooFar } from './far-clocks';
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
    // P1
    if (this.settled.has(seq)) return seq + 1;
    let bytes: Uint8Array;
    try {
      bytes = await get(seq);
    } catch (e) {
      if (!(e instanceof EnvelopeMissingError)) throw e;
      if (retried?.reason === 'missing') return seq + 1;
      // P12
      await checkHead(this);
      // P11
      return missing(this, seq, entry, end);
    }
    if (retried?.reason === 'missing') takeOutOfMissing(this, seq);
    const hash = hashBytes(bytes);
    let envelope: Envelope | null = null;
    let rejected: string | null = null;
    // P2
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
    // P1
    if (retried && envelope && retried.reason !== 'missing' && !ownedByRun(this, envelope, retried)) {
      return seq + 1;
    }
    if (!retried && envelope && kept(this, seq, holderOf(this, envelope))) return seq + 1;
    const limit = this.now() + MAX_REMOTE_CLOCK_SKEW_MS;
    // P3, P9: a clock that is no clock text is refused here, one ahead waits below
    const clock = envelope && rejected === null ? clockProblem(envelope, limit) : null;
    if (clock?.kind === 'malformed') rejected = `malformed clock ${clock.hlc.slice(0, 64)}`;
    else if (clock && envelope && tooFar(retried, seq, envelope, clock.at, this.now()))
      rejected = FAR_REFUSAL;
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
    // P8
    const keys = (await this.ring?.judge(seq, envelope, bytes, this.roles)) ?? {
      refused: null,
      signer: null,
    };
    if (keys.refused === null) {
      if ((retried === null || retried.reason === 'missing') && seq <= this.scanned)
        // P14
        noteLate(this, seq, envelope);
      bind(this, seq, envelope);
    }
    if (this.members === null && this.store.getMembershipMembers && changesMembership(envelope)) {
      const rows = envelope.events.filter((e) => e.table === 'book_membership').map((e) => e.row_id);
      for (const [row, member] of await this.store.getMembershipMembers(rows))
        this.rowMembers.set(row, member);
    }
    // P10
    if (waitsForMemberships(this, seq, envelope)) {
      addHeld(this, seq, 'behind', envelope.device_id, envelope);
      return seq + 1;
    }
    // P5, P6
    const refusal = actorRefusal(this, envelope) ?? keys.refused;
    if (refusal !== null) {
      await flush(this);
      console.warn(`[quorva-sync] envelope seq=${seq} refused: ${refusal}`);
      // A device that signs records what it pushed: an envelope its id names is not its own for that.
      const own = keys.refused !== null ? (this.own?.has(hash) ?? false) : isOwn(this, envelope, hash);
      // P13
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
    // P7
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
      this.ring?.accept(seq, envelope, keys.signer, this.roles);
      this.ringChanged = true;
    }
    // P10
    if (behindHeld(this, seq, envelope)) {
      // Judged a member's already: its clock shows what it shows as if it applied.
      if (clock === null) noteWitness(this.held, seq, envelope);
      addHeld(this, seq, 'behind', envelope.device_id, envelope);
      carryWitnesses(this.held, seq, retried);
      return seq + 1;
    }
    // P9
    if (clock?.kind === 'ahead') {
      console.warn(
        `[quorva-sync] envelope seq=${seq} waits: clock ${clock.hlc.slice(0, 64)} of device ${envelope.device_id} is more than 5 minutes ahead`,
      );
      addHeld(this, seq, 'clock-ahead', envelope.device_id, envelope, clock.at - MAX_REMOTE_CLOCK_SKEW_MS);
      carryWitnesses(this.held, seq, retried);
      return seq + 1;
    }
    if (clock === null) noteWitness(this.held, seq, envelope);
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
    // P15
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
