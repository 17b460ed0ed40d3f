// Small rows for tests: one book with its currency and account.
import type { QueryDb } from './adapter';
import { account, book, currency } from './schema';

export const stamp = (now = 1_700_000_000_000) => ({
  created_at: now,
  updated_at: now,
  deleted_at: null,
  hlc: '0000018bcfe56800:0000:device01',
  device_id: 'device-01',
  actor_member_id: null,
});

export async function insertBookWithAccount(db: QueryDb, bookId = 'book-1', accountId = 'account-1') {
  await db
    .insert(currency)
    .values({ code: 'RUB', name: 'Российский рубль', symbol: '₽', ...stamp() })
    .onConflictDoNothing();
  await db
    .insert(book)
    .values({ id: bookId, name: 'Книга', kind: 'personal', default_currency: 'RUB', ...stamp() });
  await db
    .insert(account)
    .values({ id: accountId, book_id: bookId, name: 'Карта', kind: 'card', currency: 'RUB', ...stamp() });
}
