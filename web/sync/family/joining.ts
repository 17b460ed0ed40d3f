// Joining a shared book by invitation when this device already keeps a book of that id: a book
// the device stopped syncing (its account left it) would be pushed whole into whatever cloud
// book now answers to the id, so the user is asked before it is joined.
import { getBookAnyState, getBookSyncState, PLACEHOLDER_BOOK_NAME } from '@repositories/books';
import type { Db } from '@repositories/statements';

/** The local book the invitation would take over, or null when joining touches no local data. */
export async function localBookBehindInvite(db: Db, bookId: string): Promise<{ name: string } | null> {
  const book = await getBookAnyState(db, bookId);
  if (!book || book.deleted_at !== null || book.name === PLACEHOLDER_BOOK_NAME) return null;
  if ((await getBookSyncState(db, bookId)) === 'active') return null;
  return { name: book.name };
}

export const inviteTakesLocalBookText = (name: string) =>
  `Приглашение ведёт в книгу «${name}», которая уже есть на этом устройстве и не синхронизируется. ` +
  'Если присоединиться, всё, что в ней записано, в том числе после отключения синхронизации, уйдёт в облачную книгу пригласившего. Присоединиться?';

export const INVITE_LOCAL_BOOK_KEPT_TEXT =
  'Приглашение принято, но книга на этом устройстве осталась как была и не синхронизируется.';
