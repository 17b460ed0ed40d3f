// Whatever a member with his own token writes into the log, the honest devices end with one book,
// the roles within the service's list, and every honest member's edits in it.
import fc from 'fast-check';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { replayEnvelope, upsertEvent, writeHostile } from './hostile/testing';
import { BOOK, MemoryBook, MemoryStorage } from './memory-harness';
import { markConfirmed, newDeviceSecret, signerFromSecret } from './signing';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

/** The service's list: what no envelope may go beyond. */
const LISTED = { anna: 'owner', boris: 'editor', carina: 'editor' } as const;
const keys = {
  anna: signerFromSecret(newDeviceSecret()),
  boris: signerFromSecret(newDeviceSecret()),
  carina: signerFromSecret(newDeviceSecret()),
};
const HONEST = ['anna', 'carina'] as const;
type Honest = (typeof HONEST)[number];

type Step =
  | { kind: 'edit'; who: Honest }
  | { kind: 'sync'; who: Honest }
  | {
      kind: 'forge';
      actor: 'anna' | 'carina' | 'boris' | 'nobody';
      device: 'dev-a' | 'dev-k' | 'dev-b' | 'dev-fresh';
      signing: 'none' | 'his' | 'announced';
      what: 'row' | 'roles' | 'keys';
    }
  | { kind: 'replay'; back: number };

const step: fc.Arbitrary<Step> = fc.oneof(
  fc.record({ kind: fc.constant('edit' as const), who: fc.constantFrom(...HONEST) }),
  fc.record({ kind: fc.constant('sync' as const), who: fc.constantFrom(...HONEST) }),
  fc.record({
    kind: fc.constant('forge' as const),
    actor: fc.constantFrom('anna' as const, 'carina' as const, 'boris' as const, 'nobody' as const),
    device: fc.constantFrom('dev-a' as const, 'dev-k' as const, 'dev-b' as const, 'dev-fresh' as const),
    signing: fc.constantFrom('none' as const, 'his' as const, 'announced' as const),
    what: fc.constantFrom('row' as const, 'roles' as const, 'keys' as const),
  }),
  fc.record({ kind: fc.constant('replay' as const), back: fc.nat(8) }),
);

const honestRows = (d: MemoryBook) => Object.entries(d.live()).filter(([k]) => k.startsWith('tag:h-'));

async function run(steps: Step[]) {
  const storage = new MemoryStorage();
  const devices = { anna: new MemoryBook('dev-a'), carina: new MemoryBook('dev-k') };
  const boris = new MemoryBook('dev-b');
  for (const d of [devices.anna, devices.carina, boris]) d.rolesFromRows = true;
  const sync = (who: Honest) =>
    devices[who]
      .engine(storage, { actorMemberId: who, signer: keys[who] })
      .syncOnce()
      .catch(() => {});
  const a = devices.anna;
  a.edit('book_membership', 'ms-anna', { member_id: 'anna', role: 'owner' });
  a.edit('book_membership', 'ms-boris', { member_id: 'boris', role: 'editor' });
  a.edit('book_membership', 'ms-carina', { member_id: 'carina', role: 'editor' });
  await sync('anna');
  // Each member has written once and the owner confirmed the key each announced, so each has a
  // key bound: before that a member's envelopes are judged as an unsigned member's.
  devices.carina.edit('tag', 'k-carina', { name: 'Карина' });
  await sync('carina');
  boris.edit('tag', 'k-boris', { name: 'Борис' });
  const asBoris = () => boris.engine(storage, { actorMemberId: 'boris', signer: keys.boris }).syncOnce();
  await asBoris();
  await sync('anna');
  for (const m of ['boris', 'carina'] as const)
    a.keyBindings = markConfirmed(a.keyBindings, m, keys[m].publicKey);
  await sync('anna');
  await sync('carina');
  await asBoris();

  const made: { who: Honest; row: string; name: string }[] = [];
  let n = 0;
  for (const s of steps) {
    n += 1;
    if (s.kind === 'edit') {
      const row = `h-${s.who}-${n}`;
      devices[s.who].edit('tag', row, { name: `${s.who} ${n}` });
      made.push({ who: s.who, row, name: `${s.who} ${n}` });
    } else if (s.kind === 'sync') {
      await sync(s.who);
    } else if (s.kind === 'replay') {
      const head = JSON.parse(storage.manifest?.text ?? '{}').head_seq as number;
      const seq = Math.max(1, head - s.back);
      await replayEnvelope(storage, BOOK, seq).catch(() => {});
    } else {
      const events =
        s.what === 'roles'
          ? [
              upsertEvent(s.device, 'book_membership', 'ms-boris', { role: 'owner' }),
              upsertEvent(s.device, 'book_membership', 'ms-anna', { role: 'viewer' }),
            ]
          : s.what === 'row'
            ? // In another's name a row of an honest member's; in his own, a row of his.
              [
                upsertEvent(
                  s.device,
                  'tag',
                  s.actor === 'boris' ? `x-${n}` : (made.at(-1)?.row ?? 'h-none'),
                  {
                    name: 'forged',
                  },
                ),
              ]
            : [];
      await writeHostile(storage, BOOK, {
        ...(s.actor !== 'nobody' ? { actor: s.actor } : {}),
        deviceId: s.device,
        events,
        ...(s.signing !== 'none' ? { signer: keys.boris } : {}),
        ...(s.signing === 'announced' ? { key: keys.boris.publicKey } : {}),
        ...(s.what === 'keys'
          ? { keys: { anna: [keys.boris.publicKey], carina: [keys.boris.publicKey] } }
          : {}),
      });
    }
  }
  for (let round = 0; round < 3; round++) for (const who of HONEST) await sync(who);
  const fresh = new MemoryBook('dev-f');
  fresh.rolesFromRows = true;
  await fresh.engine(storage, { actorMemberId: 'carina' }).pull();

  const book = a.live();
  for (const d of [devices.carina, fresh]) expect(d.live(), d.deviceId).toEqual(book);
  const roles = Object.fromEntries(
    Object.entries(book)
      .filter(([k]) => k.startsWith('book_membership:'))
      .map(([, r]) => [(r as { member_id: string }).member_id, (r as { role: string }).role]),
  );
  expect(roles).toEqual(LISTED);
  const rows = Object.fromEntries(honestRows(fresh));
  for (const m of made) expect(rows[`tag:${m.row}`], m.row).toEqual({ name: m.name });
}

// Борис is an editor: he may write his own rows. Here he writes only in others' names (a forged
// member or device, a replay, unsigned, his key for another, a change of roles or keys), so every
// change he gets past shows as a difference from the honest members' edits.
test('a hostile member writing raw envelopes changes nothing the honest devices hold', async () => {
  await fc.assert(fc.asyncProperty(fc.array(step, { minLength: 1, maxLength: 14 }), run), {
    numRuns: 40,
    seed: 6502,
  });
});
