import { openStoreOnce } from '@data/store';
import { freshDatabase } from '@data/testing';
import { archiveBook, createBook } from '@repositories/books';
import { setCloudConnection } from '@repositories/change-journal';
import { upsertSetting } from '@repositories/shared';
import { contexts } from '@repositories/testing';
import { beforeEach, expect, it } from 'vitest';
import { loadStore } from './load';

beforeEach(async () => {
  await freshDatabase();
});

it('boots a personal book when current_book_id is set but no book exists', async () => {
  const store = await openStoreOnce();
  await upsertSetting(store.db, 'current_book_id', 'gone', 1);
  await upsertSetting(store.db, 'app.language', 'en', 1);
  const result = await loadStore();
  expect(result.mode).toBe('ready');
  if (result.mode !== 'ready') return;
  expect(result.store.book.name).toBe('Personal book');
  expect(result.store.account?.name).toBe('Card');
  expect(result.store.categories).toHaveLength(57);
});

it('falls back to the bootstrap book when current_book_id names an archived book', async () => {
  const store = await openStoreOnce();
  const { ctx } = contexts(store.deviceId);
  await upsertSetting(store.db, 'current_book_id', 'not-yet', 1);
  const first = await loadStore();
  if (first.mode !== 'ready') throw new Error('expected a ready start');
  const archived = await createBook(
    store.db,
    { name: 'Архив', kind: 'personal', defaultCurrency: 'RUB' },
    ctx(),
  );
  await archiveBook(store.db, archived.id, ctx());
  await upsertSetting(store.db, 'current_book_id', archived.id, 2);
  const again = await loadStore();
  expect(again.mode === 'ready' && again.store.book.id).toBe(first.store.book.id);
});

it('carries the cloud connection with its access token', async () => {
  const store = await openStoreOnce();
  await upsertSetting(store.db, 'current_book_id', 'x', 1);
  const connection = {
    provider: 'quorva-cloud',
    config: { apiBase: 'https://api.example', accessToken: 'token-1' },
    connectedAt: 3,
  };
  await setCloudConnection(store.db, connection, 1);
  const result = await loadStore();
  expect(result.mode === 'ready' && result.store.cloudConnection).toEqual(connection);
});
