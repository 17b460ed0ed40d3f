// Why a device that finds no member of its own in a book that has members sends nothing: its
// account was taken off the book (its changes are then a removed member's), or its member is only
// not read yet (a second computer before its first full pull, a clock behind the log's).
import type { CloudMemberRole, DeviceAccount, LocalSyncStore, SyncStorageAdapter } from './contracts';
import { emailKey } from './member-bounds';
import { NoBookMemberError } from './protocol';

/**
 * 'removed': the service lists the book's members and names neither the account's id nor its
 * e-mail. 'listed': it names the account, so its member is still to be read. null: nothing to
 * judge by (no account, no list, an empty one).
 */
export function accountOnList(
  account: DeviceAccount | null,
  listed: readonly CloudMemberRole[] | null,
): 'removed' | 'listed' | null {
  if (!account || !listed || listed.length === 0) return null;
  const email = emailKey(account.email);
  if (account.userId === null && email === '') return null;
  const named = listed.some(
    (m) =>
      (account.userId !== null && m.userId === account.userId) ||
      (email !== '' && emailKey(m.email) === email),
  );
  return named ? 'listed' : 'removed';
}

/** The push's reason while the member is still to be read: the changes are kept, not refused. */
export class MemberNotReadError extends NoBookMemberError {
  override name = 'MemberNotReadError';
  override readonly message: string;
  constructor(bookId: string, pending: number) {
    super(bookId, pending);
    this.message = `Изменения книги ждут отправки (${pending}): участники книги ещё не прочитаны из облака. Они уйдут, как только устройство их прочитает.`;
  }
}

/**
 * What a push of `pending` changes does when this device finds no member of its own while the log
 * has members: 'removed' when the service no longer lists its account (the others refuse them as a
 * removed member's, so they are refused here too); else it throws, and the changes stay unsent.
 */
export async function memberlessPush(
  store: Pick<LocalSyncStore, 'getDeviceAccount'>,
  adapter: Pick<SyncStorageAdapter, 'listMembers'>,
  bookId: string,
  pending: number,
): Promise<'removed'> {
  const account = store.getDeviceAccount ? await store.getDeviceAccount() : null;
  const listed = account && adapter.listMembers ? await adapter.listMembers(bookId).catch(() => null) : null;
  const on = accountOnList(account, listed);
  if (on === 'removed') return 'removed';
  throw on === 'listed' ? new MemberNotReadError(bookId, pending) : new NoBookMemberError(bookId, pending);
}
