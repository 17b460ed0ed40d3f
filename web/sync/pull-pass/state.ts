// What one pull pass holds while it reads the log: the roles and memberships so far, the held runs,
// the bindings and the group of envelopes waiting to apply. Each step of the pass takes it.
import type { ApplyContext, ApplyPlan } from '../apply-plan';
import type { CloudMemberRole, RowIdMap } from '../contracts';
import { FieldClockIndex, type LogName } from '../merge';
import type {
  Envelope,
  HeldRun,
  LogMembership,
  Manifest,
  ManifestIndexEntry,
  MemberRole,
  PullCursor,
  PullResult,
  RefusedOwn,
} from '../protocol';
import { bindingsAbove, type PullPassHost } from '../pull-limits';
import type { KeyRing } from '../signing';

export interface GroupItem {
  seq: number;
  envelope: Envelope;
  plan: ApplyPlan;
  ctx: ApplyContext;
  /** The log's name clocks its renames raised, and what they were before. */
  names: LogName[];
  before: Map<string, string>;
}

export class PassState {
  readonly head: number;
  roles = new Map<string, MemberRole>();
  former = new Set<string>();
  readonly index = FieldClockIndex.fromSnapshot();
  readonly looked = new Set<string>();
  /** The log's clock of each tag's and counterparty's name, as it stood when the pass first met it. */
  readonly logNames = new Map<string, string>();
  known: RowIdMap = new Map();
  readonly entries = new Map<number, ManifestIndexEntry>();
  readonly uris = new Map<number, string>();
  streak: PullCursor['failStreak'];
  group: GroupItem[] = [];
  groupRows = 0;
  /** Runs held after this pass, and the runs carried over untouched. */
  readonly held: HeldRun[] = [];
  /** Row key -> the smallest seq of a held envelope that touches it. */
  readonly heldRows = new Map<string, number>();
  /** Seq of the first held envelope that changes a membership: changes of memberships after it wait. */
  holdAllAfter = Number.POSITIVE_INFINITY;
  /** Past a held change of memberships that names none of its members: everything after it waits. */
  holdEveryoneAfter = Number.POSITIVE_INFINITY;
  /** Member -> seq of the first held change of its membership: its envelopes after it wait. */
  readonly heldMembers = new Map<string, number>();
  /** Membership row -> member, read from the store where the cursor keeps no memberships. */
  readonly rowMembers = new Map<string, string>();
  readonly settled: Set<number>;
  probes = 0;
  /** Envelopes never read before that this pass found missing. */
  misses = 0;
  /** Runs never read yet, read in this pass as far as its budget of misses goes. */
  readonly unread: HeldRun[] = [];
  readonly refusedOwn: RefusedOwn[];
  /** The member each device first wrote as in the log: the manifest's list is any member's to rewrite. */
  readonly devices: Map<string, string>;
  /** The seq of the envelope that bound each device. */
  readonly deviceSeqs: Map<string, number>;
  /** Hashes of the envelopes this device pushed; null: no record kept yet (an older cursor). */
  readonly own: Set<string> | null;
  /** Of those, the journal seq of their first event, where recorded. */
  readonly ownFrom: Map<string, number>;
  /** Roles at the start of the pass: who a joining run held then. */
  startRoles = new Map<string, MemberRole>();
  /** Joining actor -> seq of its first held envelope: its envelopes after it wait. */
  readonly joiners = new Map<string, number>();
  /** Past the bound of joiners named: every joining actor's envelope after this waits. */
  joiningAfter = Number.POSITIVE_INFINITY;

  /** Held envelopes this pass reads again and has not decided yet: the cursor keeps them held. */
  readonly pending = new Map<number, HeldRun>();
  scannedTo = 0;
  /** The keys the log bound, by the envelope that bound each: saved ahead of the cursor, they judge no envelope before it. */
  ring: KeyRing | null = null;
  ringChanged = false;
  /**
   * The memberships as the log made them up to the cursor, kept beside it: the book here also holds
   * this device's own changes not yet in the log (or later in it), which must not decide the
   * envelopes that come before them. Null: the store's roles are taken as they stand.
   */
  members: Map<string, LogMembership> | null = null;
  /** Rows a reset kept against its snapshot's removal (member -> row), read at the first need. */
  keptRows: Map<string, string> | null = null;
  /** The service's list, read at the pass's first change of roles. */
  cloudList: CloudMemberRole[] | undefined;
  /** The e-mail hint of each member, as the book holds it and the envelopes applied since set it. */
  hints: Map<string, string> | undefined;
  headChecked = false;

  constructor(
    readonly host: PullPassHost,
    readonly manifest: Manifest,
    /** Every seq up to here is decided: applied, skipped, or in a held run. */
    readonly floor: number,
    readonly scanned: number,
    readonly before: {
      held: readonly HeldRun[];
      deadSeqs: readonly number[];
      members?: Record<string, LogMembership> | undefined;
      devices?: Record<string, string> | undefined;
      deviceSeqs?: Record<string, number> | undefined;
      ownPushed?: PullCursor['ownPushed'];
      /** Refusals of this device's envelopes that earlier passes found and nothing acted on yet. */
      refused?: readonly RefusedOwn[];
      /** This device's journal up to here had gone out before the pass: what follows is in no log. */
      publishedUpTo?: number;
      /** The memberships the log made as this device last read it, kept even when `members` is not. */
      logged?: Record<string, LogMembership> | undefined;
      /**
       * A snapshot above the cursor that waits for its time: what touches its rows waits with it,
       * and the cursor keeps the wait.
       */
      waitingSnapshot?: { rows: ReadonlySet<string>; wait: NonNullable<PullCursor['snapshotWait']> };
    },
    initialStreak: PullCursor['failStreak'],
    readonly result: PullResult,
  ) {
    this.head = manifest.head_seq;
    this.streak = initialStreak;
    this.refusedOwn = [...(before.refused ?? [])];
    this.settled = new Set(before.deadSeqs);
    for (const e of manifest.events_index) {
      this.entries.set(e.seq, e);
      this.uris.set(e.seq, e.uri);
    }
    const bound = bindingsAbove(
      { devices: before.devices, deviceSeqs: before.deviceSeqs, appliedSeq: floor },
      manifest.compaction_seq,
    );
    this.devices = bound.devices;
    this.deviceSeqs = bound.seqs;
    this.own = Array.isArray(before.ownPushed) ? new Set(before.ownPushed.map((o) => o.hash)) : null;
    this.ownFrom = new Map(
      (Array.isArray(before.ownPushed) ? before.ownPushed : [])
        .filter((o) => typeof o.from === 'number')
        .map((o) => [o.hash, o.from as number]),
    );
  }

  get store() {
    return this.host.store;
  }

  now() {
    return this.store.now();
  }
}
