// What a book keeps on a device whose account the cloud no longer lets in (it left the book on
// another device, or its owner took it off): the changes this device never sent stay in the book
// here, and the sync screen counts them, so they are not lost unseen behind the cloud's refusal.
import type { CloudConnection } from '@repositories/change-journal';
import type { Db } from '@repositories/statements';
import { getLastPushedSeq, summarizePendingEvents } from '@repositories/sync-events';

/** How many of the book's changes this device has not sent to the connection's cloud. */
export async function unsentAfterLeave(
  db: Db,
  bookId: string,
  connection: Pick<CloudConnection, 'provider'> | null,
): Promise<number> {
  if (!connection) return 0;
  const pushed = await getLastPushedSeq(db, bookId, connection.provider);
  return (await summarizePendingEvents(db, bookId, pushed)).count;
}
