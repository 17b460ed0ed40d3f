// The member a device writes a book as, and the owner's re-issue of a membership under a user id.
import { beforeEach, describe, expect, it } from 'vitest';
import { addBookMembership, findBookMembership, reissueMembership, resolveBookMember } from './memberships';
import type { Db } from './statements';
import { bookWithAccounts, contexts, freshDb } from './testing';

describe('memberships issued again under the user id', () => {
  let db: Db;
  const { ctx } = contexts();
  let bookId: string;
  beforeEach(async () => {
    db = await freshDb();
    bookId = (await bookWithAccounts(db, ctx)).book.id;
  });

  it("finds the account's membership by its user id where the current member has none, whatever the hints say", async () => {
    const boris = await addBookMembership(
      db,
      { bookId, memberId: 'boris', role: 'editor', memberHintEmail: 'anna@example.test' },
      ctx(),
    );
    await addBookMembership(
      db,
      { bookId, memberId: 'anna', role: 'owner', memberHintEmail: 'anna@example.test' },
      ctx(),
    );
    // Two rows on her e-mail: by e-mail nobody; by her user id once her row is under it.
    expect(await resolveBookMember(db, bookId, 'gone', 'anna@example.test', 'u-anna')).toBeNull();
    const anna = await findBookMembership(db, bookId, 'anna');
    await reissueMembership(
      db,
      { kind: 'copy-own', row: String(anna?.id), id: 'reissued:anna', to: 'u-anna' },
      ctx,
    );
    await reissueMembership(db, { kind: 'drop-own', row: String(anna?.id) }, ctx);
    expect(await resolveBookMember(db, bookId, 'anna', 'anna@example.test', 'u-anna')).toBe('u-anna');
    // The current member's own live row still comes first.
    expect(await resolveBookMember(db, bookId, 'boris', null, 'u-anna')).toBe('boris');
    // A move takes the role and the hints along, once; a user id another row holds is left.
    await reissueMembership(db, { kind: 'move', row: boris.id, id: 'reissued:boris', to: 'u-anna' }, ctx);
    expect(await findBookMembership(db, bookId, 'boris')).toMatchObject({ role: 'editor' });
    await reissueMembership(db, { kind: 'move', row: boris.id, id: 'reissued:boris', to: 'u-boris' }, ctx);
    expect(await findBookMembership(db, bookId, 'boris')).toBeNull();
    expect(await findBookMembership(db, bookId, 'u-boris')).toMatchObject({
      id: 'reissued:boris',
      role: 'editor',
      member_hint_email: 'anna@example.test',
    });
  });
});
