// The book's memberships around a snapshot: those this device held before a reset, settled against
// the snapshot's and the cloud's list, and the roles the cloud says.
import type { BatchItem } from '@data/adapter';
import { insertStatements, runStatementParts } from '@format/statements';
import { type Db, ident, type SqlValue, selectRows } from '@repositories/statements';
import { settleStatements } from '@repositories/unique-pairs';
import { sql } from 'drizzle-orm';
import type { CloudMemberRole } from './contracts';
import { listHeldById, matchList } from './member-bounds';
import { TOMBSTONE_FIELD } from './merge';
import { isMemberRole, type MemberRole } from './protocol';
import { reissuedRowId } from './reissue';
import { columnsOfTable } from './snapshot-codec';
import { roleFromSnapshot } from './snapshot-demotion';

type Statement = BatchItem;

/** The book's membership rows and their clocks, as they stand here. */
export interface KeptMemberships {
  columns: string[];
  rows: SqlValue[][];
  clocks: [rowId: string, field: string, hlc: string, device: string][];
}

/** Reads the memberships this device holds before a reset; null when the book has none here yet. */
export async function readMemberships(db: Db, bookId: string): Promise<KeptMemberships | null> {
  const columns = columnsOfTable('book_membership');
  const rows = await selectRows<Record<string, SqlValue>>(
    db,
    sql`SELECT ${sql.join(
      columns.map((c) => ident(c)),
      sql`, `,
    )} FROM "book_membership" WHERE "book_id" = ${bookId}`,
    columns,
  );
  if (rows.length === 0) return null;
  const clocks = await selectRows<{ row_id: string; field_name: string; hlc: string; device_id: string }>(
    db,
    sql`SELECT "row_id", "field_name", "hlc", "device_id" FROM "field_clock" WHERE "table_name" = 'book_membership'
        AND "row_id" IN (SELECT "id" FROM "book_membership" WHERE "book_id" = ${bookId})`,
    ['row_id', 'field_name', 'hlc', 'device_id'],
  );
  return {
    columns,
    rows: rows.map((r) => columns.map((c) => r[c] ?? null)),
    clocks: clocks.map((c) => [String(c.row_id), String(c.field_name), String(c.hlc), String(c.device_id)]),
  };
}

const RANK = { viewer: 0, editor: 1, owner: 2 } as const;
const capRole = (role: string, cap: MemberRole): MemberRole =>
  isMemberRole(role) && RANK[role] <= RANK[cap] ? role : cap;
const emailKey = (v: unknown) => (typeof v === 'string' ? v.trim().toLowerCase() : '');

/** The cloud's members by email; an email two members share vouches for neither. */
function cloudByEmail(cloud: readonly CloudMemberRole[]): Map<string, MemberRole | null> {
  const out = new Map<string, MemberRole | null>();
  for (const m of cloud) {
    const key = emailKey(m.email);
    if (key !== '') out.set(key, out.has(key) ? null : m.role);
  }
  return out;
}

type MembershipRow = { id: string; member: string; role: string; live: boolean; email: string };

/**
 * The held rows to put back, with the snapshot's newer clock of each field whose value it holds
 * alike: a role set again by the owner before she removed the member is then her write here as in
 * the log, and a later write's clock compares with it as anywhere. A value the snapshot holds
 * otherwise stays this device's, with its clock: what the list does not vouch for is no claim.
 */
async function newerOfSnapshot(
  db: Db,
  kept: KeptMemberships,
  restore: ReadonlySet<string>,
): Promise<{ rows: SqlValue[][]; clocks: KeptMemberships['clocks'] }> {
  const at = (c: string) => kept.columns.indexOf(c);
  const rows = kept.rows.filter((r) => restore.has(String(r[at('id')])));
  const clocks = kept.clocks.filter(([row]) => restore.has(row));
  const ids = JSON.stringify(rows.map((r) => String(r[at('id')])));
  if (rows.length === 0) return { rows, clocks };
  const theirs = await selectRows<Record<string, SqlValue>>(
    db,
    sql`SELECT ${sql.join(
      kept.columns.map((c) => ident(c)),
      sql`, `,
    )} FROM "book_membership" WHERE "id" IN (SELECT "value" FROM json_each(${ids}))`,
    kept.columns,
  );
  if (theirs.length === 0) return { rows, clocks };
  const theirClocks = await selectRows<{
    row_id: string;
    field_name: string;
    hlc: string;
    device_id: string;
  }>(
    db,
    sql`SELECT "row_id", "field_name", "hlc", "device_id" FROM "field_clock" WHERE "table_name" = 'book_membership'
        AND "row_id" IN (SELECT "value" FROM json_each(${ids}))`,
    ['row_id', 'field_name', 'hlc', 'device_id'],
  );
  const byId = new Map(theirs.map((r) => [String(r.id), r]));
  const held = new Map(rows.map((r) => [String(r[at('id')]), r]));
  const mine = new Map(clocks.map((c, i) => [`${c[0]}:${c[1]}`, i]));
  const out = [...clocks];
  for (const c of theirClocks) {
    const row = held.get(String(c.row_id));
    const snap = byId.get(String(c.row_id));
    const col = at(String(c.field_name));
    if (!row || !snap || col < 0 || c.field_name === TOMBSTONE_FIELD) continue;
    if ((snap[c.field_name] ?? null) !== (row[col] ?? null)) continue;
    const i = mine.get(`${c.row_id}:${c.field_name}`);
    if (i !== undefined && !((out[i] as KeptMemberships['clocks'][number])[2] < String(c.hlc))) continue;
    const clock: KeptMemberships['clocks'][number] = [
      String(c.row_id),
      String(c.field_name),
      String(c.hlc),
      String(c.device_id),
    ];
    if (i === undefined) out.push(clock);
    else out[i] = clock;
  }
  return { rows, clocks: out };
}

/**
 * After a reset on a device that holds the book: every membership this device held stays as it
 * was, roles and removals included, unless the service's member list vouches for what the
 * snapshot says. Whoever compacts writes the snapshot, so its memberships are that member's claim.
 * - An owner this device holds stays as held.
 * - A member the list names (by the email this device holds for it, else the snapshot's) takes the
 *   snapshot's rows when they keep it in the book, each role at most the list's.
 * - A removal is taken where the list no longer names the member this device holds an email for.
 * - A member only the snapshot has comes in when the list names it, at most at its role.
 * - A member only the snapshot has whose rows name no email (an invitation not accepted yet)
 *   comes in as the snapshot has it, never as owner: the list cannot say, and others hold it so.
 * An email that two members' rows claim vouches for neither. Without the list (an adapter that
 * cannot read it), the held memberships stay and the snapshot's new members come in, none as owner.
 * One transaction. Answers the live rows kept against the snapshot's removal of a member the list
 * names, by member: a removal and a new invitation look so, and the owner's new row settles it.
 */
export async function settleMemberships(
  db: Db,
  bookId: string,
  kept: KeptMemberships,
  cloud: readonly CloudMemberRole[] | null,
  now: number = Date.now(),
): Promise<Map<string, string>> {
  const at = (c: string) => kept.columns.indexOf(c);
  const held: MembershipRow[] = kept.rows.map((r) => ({
    id: String(r[at('id')]),
    member: String(r[at('member_id')]),
    role: String(r[at('role')]),
    live: r[at('deleted_at')] === null,
    email: emailKey(r[at('member_hint_email')]),
  }));
  const taken = (
    await selectRows<{ id: string; member_id: string; role: string; live: number; email: string | null }>(
      db,
      sql`SELECT "id", "member_id", "role", "deleted_at" IS NULL, "member_hint_email" FROM "book_membership"
          WHERE "book_id" = ${bookId}`,
      ['id', 'member_id', 'role', 'live', 'email'],
    )
  ).map(
    (r): MembershipRow => ({
      id: String(r.id),
      member: String(r.member_id),
      role: String(r.role),
      live: Number(r.live) === 1,
      email: emailKey(r.email),
    }),
  );
  const byMember = (rows: MembershipRow[]) => {
    const out = new Map<string, MembershipRow[]>();
    for (const r of rows) out.set(r.member, [...(out.get(r.member) ?? []), r]);
    return out;
  };
  const mine = byMember(held);
  const theirs = byMember(taken);
  const members = new Set([...mine.keys(), ...theirs.keys()]);
  // The email each member is known by: the one this device holds, else the snapshot's.
  const emailOf = new Map<string, string>();
  for (const m of members) {
    const email = [...(mine.get(m) ?? []), ...(mine.has(m) ? [] : (theirs.get(m) ?? []))].find(
      (r) => r.email !== '',
    )?.email;
    if (email) emailOf.set(m, email);
  }
  const claims = new Map<string, number>();
  for (const email of emailOf.values()) claims.set(email, (claims.get(email) ?? 0) + 1);
  const listed = cloud ? cloudByEmail(cloud) : null;
  const bounds = cloud
    ? matchList(
        cloud,
        [...members].map((member) => ({ member, email: emailOf.get(member) ?? '' })),
      )
    : null;
  const roleOf = (m: string): MemberRole | null => bounds?.listed(m) ?? null;
  const byIdHere = cloud !== null && listHeldById(cloud, held);
  // An owner's row the snapshot holds again under the listed owner's user id: she is still the owner.
  const ownerIssuedAgain = (m: string) =>
    taken.some(
      (r) =>
        r.live &&
        r.id === reissuedRowId(m) &&
        cloud?.some((c) => c.role === 'owner' && c.userId === r.member),
    );
  const heldById = new Set((cloud ?? []).filter((m) => members.has(m.userId)).map((m) => emailKey(m.email)));

  // P16
  const restore = new Set<string>();
  const drop = new Set<string>();
  const against = new Map<string, string>();
  const caps = new Map<string, MemberRole>();
  const removed = new Set<string>();
  for (const m of members) {
    const own = mine.get(m) ?? [];
    const snap = theirs.get(m) ?? [];
    const snapLive = snap.some((r) => r.live);
    let decision: 'keep' | 'take' | 'drop';
    if (own.length === 0) {
      // No email names it (an invitation not accepted yet): the list can say nothing of it, and
      // it gives its writer nothing a member the book never had does not get by joining.
      const unnamed = snapLive && snap.every((r) => r.email === '');
      if (!listed || unnamed) decision = 'take';
      else decision = snapLive && roleOf(m) !== null ? 'take' : 'drop';
      caps.set(m, listed && !unnamed ? (roleOf(m) ?? 'viewer') : 'editor');
    } else if ((own.some((r) => r.live && r.role === 'owner') && !ownerIssuedAgain(m)) || !listed) {
      decision = 'keep';
    } else {
      const role = roleOf(m);
      const email = own.find((r) => r.email !== '')?.email;
      if (role !== null) {
        decision = snapLive ? 'take' : 'keep';
        caps.set(m, role);
        const mine = own.find((r) => r.live);
        if (!snapLive && snap.length > 0 && mine) against.set(m, mine.id);
      } else {
        // Removed in the snapshot, and the list names nobody by the email this device holds for it:
        // the snapshot's rows stand, a new invitation the snapshot keeps live too, as the log had it.
        const removes = snap.some((s) => !s.live && own.some((r) => r.live && r.id === s.id));
        // An account whose row is under its user id is that row's; one no email names is nobody's
        // where every listed account holds its row so.
        const unlisted =
          email !== undefined
            ? !listed.has(email) || heldById.has(email)
            : byIdHere && snap.every((r) => r.email === '');
        const gone = unlisted && own.some((r) => r.live) && (!snapLive || removes);
        const off = email !== undefined && !listed.has(email);
        const demoted = gone || !off ? null : roleFromSnapshot(own, snap);
        decision = gone || demoted ? 'take' : 'keep';
        if (demoted) caps.set(m, demoted);
      }
    }
    if (decision !== 'take') for (const r of snap) drop.add(r.id);
    if (decision === 'keep') for (const r of own) restore.add(r.id);
    // A removal taken from a copy that holds no row of the member: this device keeps his rows as
    // removed ones, as a device that read the removal does (so he knows he was removed).
    else if (decision === 'take' && snap.length === 0)
      for (const r of own) {
        restore.add(r.id);
        removed.add(r.id);
      }
  }

  const keptRows = await newerOfSnapshot(db, kept, restore);
  const statements: Statement[] = [];
  const dropped = JSON.stringify([...restore]);
  // A row of the snapshot not taken stays as a deleted row with its fields and clocks: the log may
  // write it again later (a role changed by one who had not seen its delete), and a write of some
  // fields must find the others here, as on every device that read the row from the log.
  const setOff = JSON.stringify([...drop].filter((id) => !restore.has(id)));
  statements.push(
    {
      sql: `UPDATE "book_membership" SET "deleted_at" = ? WHERE "book_id" = ? AND "deleted_at" IS NULL AND "id" IN (SELECT "value" FROM json_each(?))`,
      params: [now, bookId, setOff],
    },
    ...['field_clock_stored', 'row_base_clock'].map((clocks) => ({
      sql: `DELETE FROM "${clocks}" WHERE "table_name" = 'book_membership' AND "row_id" IN (SELECT "value" FROM json_each(?))`,
      params: [dropped],
    })),
    {
      sql: `DELETE FROM "book_membership" WHERE "book_id" = ? AND "id" IN (SELECT "value" FROM json_each(?))`,
      params: [bookId, dropped],
    },
    ...insertStatements('book_membership', kept.columns, keptRows.rows, 'INSERT', ''),
    {
      sql: `UPDATE "book_membership" SET "deleted_at" = ? WHERE "book_id" = ? AND "deleted_at" IS NULL AND "id" IN (SELECT "value" FROM json_each(?))`,
      params: [now, bookId, JSON.stringify([...removed])],
    },
  );
  const clocks = keptRows.clocks;
  for (let i = 0; i < clocks.length; i += 200) {
    const slice = clocks.slice(i, i + 200);
    statements.push({
      // Through the view: each clock is set as it was.
      sql: `INSERT INTO "field_clock" ("table_name", "row_id", "field_name", "hlc", "device_id") VALUES ${slice
        .map(() => "('book_membership', ?, ?, ?, ?)")
        .join(', ')}`,
      params: slice.flat(),
    });
  }
  for (const r of taken) {
    if (drop.has(r.id)) continue;
    const cap = caps.get(r.member);
    if (cap && r.live && capRole(r.role, cap) !== r.role)
      statements.push({ sql: 'UPDATE "book_membership" SET "role" = ? WHERE "id" = ?', params: [cap, r.id] });
    // A held member keeps the email this device knows it by: the next reset matches by it too.
    const email = mine.get(r.member)?.find((x) => x.email !== '');
    if (email && emailKey(r.email) !== email.email) {
      const original = kept.rows.find((x) => String(x[at('id')]) === email.id)?.[at('member_hint_email')];
      statements.push({
        sql: 'UPDATE "book_membership" SET "member_hint_email" = ? WHERE "id" = ?',
        params: [original ?? null, r.id],
      });
    }
  }
  // A held removal of the live row brings its set-aside twin back, as the removal did where it
  // was read from the log.
  statements.push(...settleStatements('book_membership', bookId));
  await runStatementParts(db, statements.values());
  return against;
}

/**
 * The live memberships of the book the service's list no longer names, by the email their rows
 * hold (one member's claim alone): the rule a device resetting to a snapshot takes a removal by.
 * The owner and rows that name no email (an invitation not accepted yet) are not judged.
 */
export async function unlistedMemberships(
  db: Db,
  bookId: string,
  cloud: readonly CloudMemberRole[],
): Promise<string[]> {
  const rows = await selectRows<{ id: string; member_id: string; role: string; email: string | null }>(
    db,
    sql`SELECT "id", "member_id", "role", "member_hint_email" FROM "book_membership"
        WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
    ['id', 'member_id', 'role', 'email'],
  );
  const listed = cloudByEmail(cloud);
  // A hint is the e-mail when the row was made; a membership under a listed account is listed.
  const accounts = new Set(cloud.map((m) => m.userId));
  const claims = new Map<string, Set<string>>();
  for (const r of rows) {
    const key = emailKey(r.email);
    if (key !== '') claims.set(key, (claims.get(key) ?? new Set()).add(String(r.member_id)));
  }
  return rows
    .filter((r) => {
      const key = emailKey(r.email);
      if (accounts.has(String(r.member_id))) return false;
      return r.role !== 'owner' && key !== '' && claims.get(key)?.size === 1 && !listed.has(key);
    })
    .map((r) => String(r.id));
}

/**
 * On a device that starts from a snapshot, the roles the service lists: it enforces them on every
 * push, so its list is the one every device reads alike. A membership is the cloud member's whose
 * email its hint names (a name no other member's membership claims): the list's owners are owners,
 * and no other membership rises above the list's role (a demotion the log made stays). One the
 * list does not name keeps the snapshot's role, but is no owner while the list's owner has a
 * membership of its own. Removed memberships stay removed. The clocks stay the snapshot's, so the
 * owner's later changes win as they would anywhere.
 *
 * The hints are the snapshot writer's, and no membership carries an id the service vouches for.
 * Two members' memberships on one email are hints moved: nobody becomes an owner through them. A
 * list member no membership claims beside a membership the list does not name is no proof: a
 * removal and an accepted invitation after the compaction leave just that, and the owner must stay
 * the owner there, or this device reads her later changes of memberships as no one else does.
 */
export async function takeCloudRoles(
  db: Db,
  bookId: string,
  cloud: readonly CloudMemberRole[],
): Promise<void> {
  const rows = await selectRows<{ id: string; member_id: string; role: string; email: string | null }>(
    db,
    sql`SELECT "id", "member_id", "role", "member_hint_email" FROM "book_membership"
        WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
    ['id', 'member_id', 'role', 'email'],
  );
  // P16
  const bounds = matchList(
    cloud,
    rows.map((r) => ({ member: String(r.member_id), email: emailKey(r.email) })),
  );
  const claims = new Map<string, Set<string>>();
  const byId = new Set(cloud.map((m) => m.userId));
  for (const r of rows) {
    const key = emailKey(r.email);
    // A member the list names by its id is not matched by hints: its hint moves nothing.
    if (key === '' || byId.has(String(r.member_id))) continue;
    if (!claims.has(key)) claims.set(key, new Set());
    claims.get(key)?.add(String(r.member_id));
  }
  const roleOf = (r: { member_id: string }) => bounds.listed(String(r.member_id));
  const contradicted = [...claims.values()].some((members) => members.size > 1);
  const ownerHeld = rows.some((r) => roleOf(r) === 'owner');
  const changes: [id: string, role: MemberRole][] = [];
  for (const r of rows) {
    const listed = roleOf(r);
    let role: MemberRole | null =
      listed === 'owner'
        ? 'owner'
        : listed
          ? capRole(r.role === 'owner' ? 'editor' : r.role, listed)
          : r.role === 'owner' && ownerHeld
            ? 'editor'
            : null;
    if (contradicted && (role ?? r.role) === 'owner') role = 'editor';
    if (role !== null && role !== r.role) changes.push([String(r.id), role]);
  }
  if (changes.length === 0) return;
  await runStatementParts(
    db,
    changes
      .map(
        ([id, role]): Statement => ({
          sql: 'UPDATE "book_membership" SET "role" = ? WHERE "id" = ?',
          params: [role, id],
        }),
      )
      .values(),
  );
}
