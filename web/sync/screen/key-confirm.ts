// What the sync screen reads of the keys the log heard: on the owner's device the keys that wait
// for her confirmation, on a device whose key waits its own fingerprint. The bindings are the
// engine's records in the settings; her click marks one there and her next push binds it.

import { listSettingKeys, readSetting, upsertSetting } from '@repositories/app-settings';
import { findBookMembership, getMember } from '@repositories/books';
import type { Db } from '@repositories/statements';
import { ownKeyFingerprintAsOwner } from '../create-engine';
import { loadDeviceSigner } from '../device-key';
import {
  type DeviceSigner,
  KeyRing,
  keyBindingsOf,
  keyFingerprint,
  markConfirmed,
  waitingKeysOf,
} from '../signing';

export interface WaitingKeyRow {
  member: string;
  name: string;
  key: string;
  fingerprint: string;
  /** She pressed «Подтвердить»: it goes out with the next pass. */
  confirmed: boolean;
}

export interface KeyConfirmView {
  /** Keys waiting for the owner: shown on her device only. */
  waiting: WaitingKeyRow[];
  /** This device's own key where it waits: its changes are not sent until she confirms it. */
  own: { fingerprint: string } | null;
}

const parse = (text: string | null): unknown => {
  try {
    return text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
};

/** Rows a card lists at most: a flood of made-up announcements must not fill the screen. */
const MAX_ROWS = 50;

export async function loadKeyConfirm(
  db: Db,
  bookId: string,
  unknownName: string,
  signer?: DeviceSigner | null,
): Promise<KeyConfirmView | null> {
  const me = signer === undefined ? await loadDeviceSigner() : signer;
  if (!me) return null;
  const asOwner = (await ownKeyFingerprintAsOwner(db, bookId, me)) !== null;
  const waiting: WaitingKeyRow[] = [];
  let own = false;
  for (const key of await listSettingKeys(db, `sync.keys.${bookId}.`)) {
    const bindings = keyBindingsOf(parse(await readSetting(db, key)));
    const ring = new KeyRing(bindings, '', bookId);
    for (const w of waitingKeysOf(bindings, bookId)) {
      // A member with no key bound writes on, judged unsigned: only one bound to others waits.
      if (w.key === me.publicKey) own ||= ring.keysOf(w.member, Number.POSITIVE_INFINITY) !== undefined;
      else if (
        asOwner &&
        waiting.length < MAX_ROWS &&
        !waiting.some((x) => x.member === w.member && x.key === w.key)
      )
        waiting.push({
          member: w.member,
          name: await memberName(db, bookId, w.member, unknownName),
          key: w.key,
          fingerprint: keyFingerprint(w.key),
          confirmed: w.confirm,
        });
    }
  }
  if (waiting.length === 0 && !own) return null;
  return { waiting, own: own && !asOwner ? { fingerprint: keyFingerprint(me.publicKey) } : null };
}

async function memberName(db: Db, bookId: string, memberId: string, unknownName: string): Promise<string> {
  const member = await getMember(db, memberId);
  if (member?.display_name) return member.display_name;
  const hints = await findBookMembership(db, bookId, memberId);
  return hints?.member_hint_display_name?.trim() || hints?.member_hint_email?.trim() || unknownName;
}

/** The owner's click: the key is marked to bind at her device's next push. */
export async function confirmWaitingKey(db: Db, bookId: string, member: string, key: string): Promise<void> {
  for (const name of await listSettingKeys(db, `sync.keys.${bookId}.`)) {
    const bindings = keyBindingsOf(parse(await readSetting(db, name)));
    await upsertSetting(db, name, JSON.stringify(markConfirmed(bindings, member, key)), Date.now());
  }
}
