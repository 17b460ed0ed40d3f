import { until } from '@base/testing';
// A restore whose run closed before it settled its transfers into other books is settled at the
// next start, and the user told what changed there.
import { forgetSharedStore, openStoreOnce } from '@data/store';
import { freshDatabase } from '@data/testing';
import { createAccount } from '@repositories/accounts';
import { upsertSetting } from '@repositories/app-settings';
import { createBook } from '@repositories/books';
import { journalRestoreSettle } from '@repositories/restore-links';
import { rows, sql } from '@repositories/testing';
import { createCrossBookTransfer } from '@repositories/transfer-crossbook';
import { translatorFor } from '@ui/i18n';
import { expect, it } from 'vitest';
import { bannerLine } from './banner-text';
import { createRootController } from './controller';
import { testControllerDeps } from './testing';

it('settles at start a restore closed before its settle', async () => {
  await freshDatabase();
  const handle = await openStoreOnce();
  await upsertSetting(handle.db, 'current_book_id', 'first', 1);
  const first = createRootController(testControllerDeps('summary'));
  first.start();
  await until(() => first.state.get().mode === 'ready');
  const s = first.state.get().store!;
  const family = await createBook(s.db, { name: 'Семья', kind: 'personal', defaultCurrency: 'RUB' }, s.ctx());
  const card = await createAccount(
    s.db,
    { bookId: family.id, name: 'Карта', kind: 'card', currency: 'RUB' },
    s.ctx(),
  );
  const transfer = await createCrossBookTransfer(
    s.db,
    {
      sourceBookId: s.book.id,
      targetBookId: family.id,
      sourceAccountId: s.account!.id,
      targetAccountId: card.id,
      amountMinor: 200_000,
      occurredAt: Date.now(),
    },
    s.ctx(),
  );
  // The backup predates the transfer: the host's restore removed this book's leg, then the window
  // closed.
  await journalRestoreSettle(s.db, s.book.id, Date.now());
  await s.db.run(sql`UPDATE "transaction" SET "deleted_at" = 1 WHERE "id" = ${transfer.source.id}`);
  first.stop();
  forgetSharedStore();

  const c = createRootController(testControllerDeps('summary'));
  c.start();
  await until(() => c.state.get().mode === 'ready' && c.state.get().banner !== null);
  const live = await rows<{ gone: number }>(
    c.state.get().store!.db,
    sql`SELECT "deleted_at" IS NOT NULL FROM "transaction" WHERE "id" = ${transfer.target.id}`,
    ['gone'],
  );
  expect(live).toEqual([{ gone: 1 }]);
  const t = translatorFor('ru');
  expect(bannerLine(c.state.get().banner!, t)).toBe(
    t('backup.restore.linksSettled', { book: 'Семья', removed: 1, broughtBack: 0, changed: 0 }),
  );
  c.stop();
});
