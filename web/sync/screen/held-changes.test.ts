import { addBookMembership, createBook, createMember } from '@repositories/books';
import { contexts, freshDb } from '@repositories/testing';
import { describe, expect, it } from 'vitest';
import { namedHeld } from './held-changes';

describe('the names of the members whose changes wait', () => {
  it("name a member by this device's member row, else by the membership's hints", async () => {
    const db = await freshDb();
    const { ctx } = contexts();
    const book = await createBook(db, { name: 'Семья', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const boris = await createMember(db, { displayName: 'Борис' }, ctx());
    // Another device's members travel only as the hints of their memberships.
    const memberships = [
      { memberId: boris.id, role: 'editor' as const },
      { memberId: 'anna-elsewhere', role: 'owner' as const, memberHintDisplayName: 'anna' },
      { memberId: 'vera-elsewhere', role: 'editor' as const, memberHintEmail: 'vera@example.test' },
    ];
    for (const m of memberships) await addBookMembership(db, { bookId: book.id, ...m }, ctx());
    const held = (memberId: string) => ({
      deviceId: `d-${memberId}`,
      memberId,
      reason: 'missing' as const,
      envelopes: 1,
      until: null,
    });
    const view = await namedHeld(
      db,
      {
        waiting: 4,
        byDevice: [boris.id, 'anna-elsewhere', 'vera-elsewhere', 'nobody-here'].map(held),
      },
      'участник с другого устройства',
      book.id,
    );
    expect(view?.people.map((p) => p.name).sort()).toEqual(
      ['anna', 'vera@example.test', 'Борис', 'участник с другого устройства'].sort(),
    );
  });
});
