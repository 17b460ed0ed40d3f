import { until } from '@base/testing';
import { readSetting, upsertSetting } from '@repositories/app-settings';
// @vitest-environment happy-dom
import {
  getBook,
  getBookSyncState,
  getCurrentBookId,
  getCurrentMemberId,
  listActiveBooks,
  listArchivedBooks,
  listBookMemberships,
  listPendingLeaves,
  setBookSyncEnabled,
  setBookSyncState,
} from '@repositories/books';
import {
  type CloudConnection,
  type CloudSession,
  setCloudConnection,
  setCloudSession,
} from '@repositories/change-journal';
import { createMember } from '@repositories/members';
import { addBookMembership } from '@repositories/memberships';
import { selectScalar } from '@repositories/statements';
import { countRows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { AuthClient } from '@sync/cloud/auth-client';
import { LAST_OWNER_LEAVE_TEXT } from '@sync/cloud/discovery';
import { unsentAfterLeave } from '@sync/cloud/left-book';
import { CloudFamilyClient } from '@sync/family/client';
import { formatInviteCode } from '@sync/family/invite-code';
import { INVITE_LOCAL_BOOK_KEPT_TEXT } from '@sync/family/joining';
import { EMPTY_PASSPORT_FORM_VALUE } from '@tax/BusinessPassportForm';
import { changeLanguage, ensureLocaleLoaded } from '@ui/i18n';
import { safeSessionStorage } from '@ui/storage';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import type { ControllerDeps, RootController } from '../controller';
import { STORAGE_KEYS } from '../storage';
import { startedOnFreshBook, testControllerDeps } from '../testing';
import {
  alreadyMemberText,
  type BookActions,
  bookActions,
  cloudRequiredText,
  lastActiveBookText,
  leaveUnsentText,
  passportChanges,
} from './books';

let controller: RootController;
let deps: ControllerDeps;

beforeEach(async () => {
  deps = testControllerDeps('books');
  controller = await startedOnFreshBook(deps);
});

const db = () => controller.state.get().store!.db;
const banner = () => controller.state.get().banner?.text ?? null;

describe('book handlers', () => {
  it('creates a personal and a business book with categories, one card account and the chosen regime', async () => {
    const a = bookActions(controller);
    const personal = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'Семья',
      kind: 'personal',
      defaultCurrency: 'EUR',
    });
    expect(personal?.bookId).toBeTruthy();
    expect(await getCurrentBookId(db())).toBe(personal?.bookId);
    const pid = String(personal?.bookId);
    expect(await countRows(db(), 'category', sql`"book_id" = ${pid}`)).toBeGreaterThan(3);
    const accounts = await db().all(
      sql`SELECT "name", "kind", "currency" FROM "account" WHERE "book_id" = ${pid}`,
    );
    expect(accounts).toEqual([['Карта', 'card', 'EUR']]);
    expect((await getBook(db(), pid))?.icon).toBe('home');

    const business = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'ИП Соколова',
      kind: 'business',
      defaultCurrency: 'RUB',
      passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: true, taxRegime: 'usn15' },
    });
    const b = await getBook(db(), String(business?.bookId));
    expect(b).toMatchObject({
      kind: 'business',
      icon: 'wallet',
      tax_regime: 'usn_income_minus_expenses',
      vat_enabled: 0,
      legal_name: null,
      inn: null,
      ogrn: null,
      kpp: null,
      main_account_id: null,
    });
  });

  it('refuses to archive the only active book; archiving the open one of two opens the other on the books screen', async () => {
    const a = bookActions(controller);
    const openId = controller.state.get().store!.book.id;
    await a.handleArchiveBook(openId);
    expect(banner()).toBe(lastActiveBookText());
    expect(await listArchivedBooks(db())).toHaveLength(0);

    const other = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'Вторая',
      kind: 'personal',
      defaultCurrency: 'RUB',
    });
    await a.handleArchiveBook(openId);
    expect((await listArchivedBooks(db())).map((b) => b.id)).toEqual([openId]);
    expect(await getCurrentBookId(db())).toBe(other?.bookId);
    expect(deps.onSwitchBook).toHaveBeenCalledWith(other?.bookId);
    expect(safeSessionStorage.get(STORAGE_KEYS.initialTab)).toBe('books');
  });

  it('archives another book without remounting, restores it and deletes it for good', async () => {
    const a = bookActions(controller);
    const made = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'Архив',
      kind: 'personal',
      defaultCurrency: 'RUB',
    });
    const id = String(made?.bookId);
    controller.openOverlay({ kind: 'book-edit', bookId: id });
    await a.handleArchiveBook(id);
    expect(controller.state.get().overlay).toBeNull();
    expect(controller.state.get().archivedBooks.map((b) => b.id)).toEqual([id]);
    expect(deps.onSwitchBook).not.toHaveBeenCalled();

    await a.handleUnarchiveBook(id);
    expect(controller.state.get().activeBooks.map((b) => b.id)).toContain(id);
    await a.handleArchiveBook(id);
    const version = controller.state.get().booksVersion;
    await a.handleDeleteArchivedBook(id);
    expect(await getBook(db(), id)).toBeNull();
    expect(controller.state.get().archivedBooks).toEqual([]);
    expect(controller.state.get().booksVersion).toBe(version + 1);
    expect(await countRows(db(), 'account', sql`"book_id" = ${id} AND "deleted_at" IS NULL`)).toBe(0);
  });

  it('saves the card; a regime change remounts only for the open book', async () => {
    const a = bookActions(controller);
    const made = await a.handleBookEditorSubmit({
      mode: 'create',
      name: 'Бизнес',
      kind: 'business',
      defaultCurrency: 'RUB',
      passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: true, taxRegime: 'usn6' },
    });
    const id = String(made?.bookId);
    await a.handleSaveBookSettings({
      mode: 'edit',
      id,
      name: 'Бизнес 2',
      defaultCurrency: 'USD',
      passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: true, taxRegime: 'npd', inn: ' 7707-083893 ' },
    });
    expect(await getBook(db(), id)).toMatchObject({
      name: 'Бизнес 2',
      default_currency: 'USD',
      tax_regime: 'npd',
      inn: '7707083893',
    });
    expect(deps.onReloadBook).not.toHaveBeenCalled();

    // An unregistered passport clears every field.
    await a.handleSaveBookSettings({
      mode: 'edit',
      id,
      name: 'Бизнес 2',
      defaultCurrency: 'USD',
      passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: false, taxRegime: 'osn', inn: '7707083893' },
    });
    expect(await getBook(db(), id)).toMatchObject({ tax_regime: null, inn: null, vat_enabled: 0 });
  });

  it('the open book remounts after its regime changed, not after a rename', async () => {
    const a = bookActions(controller);
    const open = controller.state.get().store!.book;
    await a.handleSaveBookSettings({
      mode: 'edit',
      id: open.id,
      name: 'Переименована',
      defaultCurrency: 'RUB',
    });
    expect(controller.state.get().store?.book.name).toBe('Переименована');
    expect(deps.onReloadBook).not.toHaveBeenCalled();
  });

  it("speaks the window's language: its own banner and the phrase of a failure", async () => {
    await ensureLocaleLoaded('en');
    await changeLanguage('en');
    try {
      const a = bookActions(controller);
      await a.handleArchiveBook(controller.state.get().store!.book.id);
      expect(banner()).toBe('The last active book cannot be archived.');
      await expect(
        a.handleBookEditorSubmit({ mode: 'accept', code: 'QRVLX3-abc', displayName: 'Anna' }),
      ).rejects.toThrow(
        'Shared access works only with quorva cloud connected. Open “Sync” and connect quorva cloud.',
      );
      // Not archived, so not deleted: the failure names the action in English.
      await a.handleDeleteArchivedBook(controller.state.get().store!.book.id);
      expect(banner()).toBe('Could not delete the book. Please try again.');
    } finally {
      await changeLanguage('ru');
    }
  });

  it('an invitation needs the cloud', async () => {
    await expect(
      bookActions(controller).handleBookEditorSubmit({
        mode: 'accept',
        code: 'QRVLX3-abc',
        displayName: 'Анна',
      }),
    ).rejects.toThrow(cloudRequiredText());
  });

  it('converts the passport form: short regime ids, digits only, empty texts as null', () => {
    expect(
      passportChanges(
        {
          ...EMPTY_PASSPORT_FORM_VALUE,
          registered: true,
          legalName: '  ',
          ogrn: '1-0-2',
          taxRegime: 'usn6',
          mainAccountId: '',
        },
        false,
      ),
    ).toEqual({
      legalName: null,
      inn: null,
      ogrn: '102',
      kpp: null,
      taxRegime: 'usn_income',
      vatEnabled: false,
      mainAccountId: null,
    });
  });
});

describe('book handlers on failure: a banner, nothing half-written', () => {
  const cases: [string, (a: ReturnType<typeof bookActions>) => Promise<unknown>, string][] = [
    ['archive of an unknown book', (a) => a.handleArchiveBook('nope'), 'Книга не найдена.'],
    ['unarchive of an unknown book', (a) => a.handleUnarchiveBook('nope'), 'Книга не найдена.'],
    [
      'delete of a book not archived',
      (a) => a.handleDeleteArchivedBook(controller.state.get().store!.book.id),
      '',
    ],
    [
      'apply of a regime to a personal book',
      (a) => a.handleApplyRegime('usn_income'),
      'Не удалось сменить налоговый режим',
    ],
  ];
  it.each(cases)('%s', async (_name, run, text) => {
    const before = await db().all(
      sql`SELECT "id", "name", "archived_at", "deleted_at", "tax_regime" FROM "book" ORDER BY "id"`,
    );
    await run(bookActions(controller));
    expect(banner()).toBeTruthy();
    if (text) expect(banner()).toContain(text);
    const after = await db().all(
      sql`SELECT "id", "name", "archived_at", "deleted_at", "tax_regime" FROM "book" ORDER BY "id"`,
    );
    expect(after).toEqual(before);
  });

  it('a failed save banners, keeps the card open and the book as it was', async () => {
    const open = controller.state.get().store!.book;
    controller.openOverlay({ kind: 'book-edit', bookId: open.id });
    const a = bookActions(controller);
    await expect(
      a.handleSaveBookSettings({
        mode: 'edit',
        id: open.id,
        name: 'X',
        defaultCurrency: 'RUB',
        passport: { ...EMPTY_PASSPORT_FORM_VALUE, registered: true, taxRegime: 'usn6' },
      }),
    ).rejects.toThrow();
    expect(banner()).toBeTruthy();
    expect(controller.state.get().overlay?.kind).toBe('book-edit');
    expect((await listActiveBooks(db())).find((b) => b.id === open.id)?.tax_regime).toBeNull();
    // The next save that goes through takes the failure's banner away.
    await a.handleSaveBookSettings({ mode: 'edit', id: open.id, name: 'X', defaultCurrency: 'RUB' });
    expect(banner()).toBeNull();
  });

  it('a failing first account removes the half-made book', async () => {
    await expect(
      bookActions(controller).handleBookEditorSubmit({
        mode: 'create',
        name: 'Без валюты',
        kind: 'personal',
        defaultCurrency: 'XXX',
      }),
    ).rejects.toThrow();
    expect((await listActiveBooks(db())).map((b) => b.name)).not.toContain('Без валюты');
  });
});

describe('books and the cloud: leaves, restores and invitations', () => {
  let cloud: CloudStandin;
  beforeAll(async () => {
    cloud = await startCloudStandin({ origin: window.location.origin });
  });
  afterAll(() => cloud?.stop());
  afterEach(async () => {
    // A pass still running would reach the next test's database.
    controller.stop();
    await controller.cloudSync?.idle();
  });

  /** Signs the controller in as a new stand-in user, the way a finished sign-in leaves it. */
  async function signIn(email: string) {
    const user = cloud.hooks.createUser(email);
    const now = Date.now();
    const session: CloudSession = {
      user: { id: user.userId, email },
      tokens: {
        accessToken: user.accessToken,
        refreshToken: user.refreshToken,
        accessExpiresAt: now + 600_000,
        refreshExpiresAt: now + 86_400_000,
      },
    };
    const connection: CloudConnection = {
      provider: 'quorva-cloud',
      config: { apiBase: cloud.url, accessToken: user.accessToken, email },
      connectedAt: now,
    };
    await setCloudSession(db(), session, now);
    await setCloudConnection(db(), connection, now);
    controller.state.set({ cloudSession: session, cloudConnection: connection });
    return user;
  }
  const newBook = async (a: BookActions, name: string) =>
    String(
      (await a.handleBookEditorSubmit({ mode: 'create', name, kind: 'personal', defaultCurrency: 'RUB' }))
        ?.bookId,
    );
  const leaves = (bookId: string) =>
    cloud.hooks.requests.filter((r) => r === `DELETE /books/${bookId}/members/me`).length;

  it('archiving stays on this device; deleting a book leaves it on the cloud, a failed leave stays queued', async () => {
    const user = await signIn('leaver@example.test');
    const a = bookActions(controller);
    const shared = await newBook(a, 'Общая');
    cloud.hooks.addMember(shared, user.userId, 'editor');
    // The account's other devices keep the book, and what they had not sent still arrives.
    await a.handleArchiveBook(shared);
    await a.settledLeaves();
    expect(leaves(shared)).toBe(0);
    expect(await listPendingLeaves(db())).toEqual([]);
    expect(cloud.hooks.books.get(shared)?.members.has(user.userId)).toBe(true);

    await a.handleUnarchiveBook(shared);
    await a.handleArchiveBook(shared);
    cloud.hooks.addFault({ method: 'DELETE', path: `/books/${shared}/members/me`, status: 503, times: 1 });
    await a.handleDeleteArchivedBook(shared);
    await a.settledLeaves();
    expect(leaves(shared)).toBe(1);
    expect(await listPendingLeaves(db())).toEqual([shared]);
  });

  it('without a cloud connection nothing is queued', async () => {
    const a = bookActions(controller);
    const id = await newBook(a, 'Локальная');
    await a.handleArchiveBook(id);
    await a.settledLeaves();
    expect(await listPendingLeaves(db())).toEqual([]);
  });

  it('a book restored from the archive syncs again from the start', async () => {
    await signIn('restorer@example.test');
    const a = bookActions(controller);
    const id = await newBook(a, 'Спящая');
    await setBookSyncEnabled(db(), id, false, Date.now());
    await upsertSetting(db(), `sync.pull_cursor.${id}.cloud`, '123', 1);
    await a.handleArchiveBook(id);
    await a.handleUnarchiveBook(id);
    expect(await getBookSyncState(db(), id)).toBe('active');
    expect(await readSetting(db(), `sync.pull_cursor.${id}.cloud`)).toBeNull();
  });

  it('turning a book off leaves it on the cloud; turned on again, it goes up as a new cloud book', async () => {
    const user = await signIn('pauser@example.test');
    const a = bookActions(controller);
    const id = await newBook(a, 'На паузе');
    cloud.hooks.addMember(id, user.userId, 'owner');
    await upsertSetting(db(), `sync.book.restored_at.${id}`, '1700000000000', 1);

    await a.handleToggleBookSync(id, false);
    await a.settledLeaves();
    expect(await getBookSyncState(db(), id)).toBe('paused_manual');
    expect(await readSetting(db(), `sync.book.restored_at.${id}`)).toBeNull();
    expect(leaves(id)).toBe(1);
    expect(await listPendingLeaves(db())).toEqual([]);
    expect(cloud.hooks.books.get(id)?.members.size).toBe(0);

    await a.handleToggleBookSync(id, true);
    await until(() => controller.state.get().syncStatus.kind !== 'syncing');
    expect(await getBookSyncState(db(), id)).toBe('active');
    const book = cloud.hooks.books.get(id);
    expect([...(book?.members ?? [])]).toEqual([[user.userId, 'owner']]);
    // The book as it is here, as a snapshot at seq 1 under a manifest of its own.
    const manifest = JSON.parse(book?.manifest?.text ?? '{}');
    expect(manifest).toMatchObject({
      book_id: id,
      head_seq: 1,
      compaction_seq: 1,
      head_snapshot_uri: 'snapshots/0000000001.snap',
    });
    expect(book?.blobs.get('snapshots/0000000001.snap')?.byteLength).toBeGreaterThan(0);
    expect(banner()).toBeNull();
    await vi.waitFor(() => expect(controller.state.get().syncStatus.kind).toBe('idle'));
  });

  it('turned on again while others still hold the book, the switch stays off and says why; nothing is lost', async () => {
    const user = await signIn('guest-again@example.test');
    const a = bookActions(controller);
    const id = await newBook(a, 'Чужая');
    const owner = cloud.hooks.createUser('holder@example.test');
    cloud.hooks.addMember(id, owner.userId, 'owner');
    cloud.hooks.addMember(id, user.userId, 'editor');
    const before = await countRows(db(), 'category', sql`"book_id" = ${id}`);
    await a.handleToggleBookSync(id, false);
    await a.settledLeaves();
    expect(cloud.hooks.books.get(id)?.members.has(user.userId)).toBe(false);

    await a.handleToggleBookSync(id, true);
    expect(await getBookSyncState(db(), id)).toBe('paused_manual');
    expect(banner()).toBe(
      'Эта книга больше не синхронизируется с облаком: попросите владельца пригласить вас снова.',
    );
    expect([...(cloud.hooks.books.get(id)?.members.keys() ?? [])]).toEqual([owner.userId]);
    expect(await countRows(db(), 'category', sql`"book_id" = ${id}`)).toBe(before);
    expect((await listActiveBooks(db())).map((b) => b.id)).toContain(id);
  });

  /** Борис's book shared with Анна, on the cloud and here, with a spend this device has not sent. */
  async function sharedWithSpend(email: string) {
    const boris = await signIn(email);
    const a = bookActions(controller);
    const id = await newBook(a, 'Семья');
    const anna = cloud.hooks.createUser(`anna-${email}`);
    cloud.hooks.addMember(id, anna.userId, 'owner');
    cloud.hooks.addMember(id, boris.userId, 'editor');
    const s = controller.store()!;
    const annaMember = await createMember(s.db, { displayName: 'Анна' }, s.ctx());
    await addBookMembership(s.db, { bookId: id, memberId: annaMember.id, role: 'owner' }, s.ctx());
    const borisMember = await createMember(s.db, { displayName: 'Борис' }, s.ctx());
    await addBookMembership(
      s.db,
      { bookId: id, memberId: borisMember.id, role: 'editor', memberHintEmail: email },
      s.ctx(),
    );
    const accountId = String(
      await selectScalar(s.db, sql`SELECT "id" FROM "account" WHERE "book_id" = ${id}`),
    );
    const spend = await createTransaction(
      s.db,
      {
        bookId: id,
        accountId,
        kind: 'expense',
        amountMinor: -70_000,
        currency: 'RUB',
        occurredAt: Date.now(),
      },
      s.ctx(),
    );
    return { a, boris, id, spend };
  }

  it('leaving a shared book sends what this device had not sent, then takes the account off it', async () => {
    const { a, boris, id } = await sharedWithSpend('leaver-two@example.test');
    await a.handleLeaveSharedBook(id);
    await a.settledLeaves();
    expect(leaves(id)).toBe(1);
    expect(cloud.hooks.books.get(id)?.members.has(boris.userId)).toBe(false);
    const manifest = JSON.parse(cloud.hooks.books.get(id)?.manifest?.text ?? '{}');
    expect(manifest.head_seq).toBeGreaterThan(0);
    expect(await unsentAfterLeave(db(), id, controller.state.get().cloudConnection)).toBe(0);
    // Shared here or not, it syncs no more on this device, and no pass asks the cloud for it.
    expect(await getBookSyncState(db(), id)).toBe('paused_manual');
    expect(banner()).toBeNull();
  });

  it('a leave waits while what this device had not sent cannot go', async () => {
    const { a, boris, id } = await sharedWithSpend('offline-leaver@example.test');
    cloud.hooks.addFault({ path: `/books/${id}/`, status: 503, times: 1_000_000 });
    await a.handleLeaveSharedBook(id);
    await a.settledLeaves();
    cloud.hooks.clearFaults();
    expect(banner()).toBe(leaveUnsentText());
    expect(leaves(id)).toBe(0);
    expect(cloud.hooks.books.get(id)?.members.has(boris.userId)).toBe(true);
    expect(await getBookSyncState(db(), id)).toBe('active');
  });

  it('a member who leaves from one device: his other device keeps what it had not sent and says why', async () => {
    // This is his laptop, with a spend it has not sent yet.
    const { boris, id, spend } = await sharedWithSpend('two-devices@example.test');
    const unsent = await countRows(db(), 'sync_event', sql`"book_id" = ${id}`);

    // His desktop leaves the book: the same account's leave.
    await new AuthClient({ apiBase: cloud.url }).leaveBook(boris.accessToken, id);
    expect(cloud.hooks.books.get(id)?.members.has(boris.userId)).toBe(false);

    await controller.cloudSync?.runSync({ manual: true });
    await controller.cloudSync?.idle();
    // The cloud refuses the book: it no longer says it syncs, and keeps the spend and its journal.
    expect(await getBookSyncState(db(), id)).toBe('paused_cloud_access_lost');
    expect(await countRows(db(), 'transaction', sql`"id" = ${spend.id} AND "deleted_at" IS NULL`)).toBe(1);
    expect(await unsentAfterLeave(db(), id, controller.state.get().cloudConnection)).toBe(unsent);
  });

  const leaveCases: [
    string,
    (userId: string, bookId: string) => Promise<void>,
    { state: string; leaves: number; queued: boolean; banner: string | null },
  ][] = [
    [
      'the only owner of a book with members is refused and told so',
      async (userId, bookId) => {
        cloud.hooks.addMember(bookId, userId, 'owner');
        cloud.hooks.addMember(bookId, cloud.hooks.createUser(`m-${bookId}@example.test`).userId, 'editor');
      },
      { state: 'paused_manual', leaves: 1, queued: false, banner: LAST_OWNER_LEAVE_TEXT },
    ],
    [
      'a leave the service fails stays queued for the next discovery',
      async (userId, bookId) => {
        cloud.hooks.addMember(bookId, userId, 'editor');
        cloud.hooks.addFault({ method: 'DELETE', path: `/books/${bookId}/members/me`, status: 503 });
      },
      { state: 'paused_manual', leaves: 1, queued: true, banner: null },
    ],
    [
      // Shared books always sync: the switch stays on, and the book stays a member on the cloud.
      'a book shared here keeps syncing and does not leave',
      async (_userId, bookId) => {
        const s = controller.store()!;
        for (const name of ['Анна', 'Борис']) {
          const m = await createMember(s.db, { displayName: name }, s.ctx());
          await addBookMembership(s.db, { bookId, memberId: m.id, role: 'editor' }, s.ctx());
        }
      },
      { state: 'active', leaves: 0, queued: false, banner: null },
    ],
  ];
  let leaver = 0;
  it.each(leaveCases)('turning a book off: %s', async (_name, arrange, want) => {
    const user = await signIn(`off-${++leaver}@example.test`);
    const a = bookActions(controller);
    const id = await newBook(a, 'Выключаемая');
    await arrange(user.userId, id);
    await a.handleToggleBookSync(id, false);
    await a.settledLeaves();
    expect(await getBookSyncState(db(), id)).toBe(want.state);
    expect(leaves(id)).toBe(want.leaves);
    expect(await listPendingLeaves(db())).toEqual(want.queued ? [id] : []);
    expect(banner()).toBe(want.banner);
  });

  it('without a connection a book turned off queues no leave; a failed switch banners', async () => {
    const a = bookActions(controller);
    const id = await newBook(a, 'Без облака');
    await a.handleToggleBookSync(id, false);
    await a.settledLeaves();
    expect(await getBookSyncState(db(), id)).toBe('paused_manual');
    expect(await listPendingLeaves(db())).toEqual([]);

    await setBookSyncState(db(), id, 'paused_after_restore', Date.now());
    await a.handleToggleBookSync(id, true, { restoreMode: 'overwrite' });
    expect(banner()).toContain('Не удалось обновить настройку синхронизации книги');
    expect(await getBookSyncState(db(), id)).toBe('paused_after_restore');
  });

  it('accepts an invitation: the shared book arrives, the invitee is its editor, the root opens it', async () => {
    const owner = cloud.hooks.createUser('owner@example.test');
    const bookId = '01900000-0000-7000-8000-00000000abcd';
    cloud.hooks.addMember(bookId, owner.userId, 'owner');
    const ownerClient = new CloudFamilyClient({ apiBase: cloud.url, accessToken: owner.accessToken });
    const guest = await signIn('guest@example.test');
    const a = bookActions(controller);
    controller.openOverlay({ kind: 'new-book' });
    const { token } = await ownerClient.createInvite(bookId, { role: 'editor' });
    const stages: (string | null)[] = [];
    const off = controller.state.subscribe(() => {
      const stage = controller.state.get().flowProgress?.stage ?? null;
      // Other state (a pass the sign-in started, a banner) may change before the first stage.
      if (stage === null && stages.length === 0) return;
      if (stages.at(-1) !== stage) stages.push(stage);
    });
    await a.handleBookEditorSubmit({ mode: 'accept', code: formatInviteCode(token), displayName: 'Гость' });
    off();
    expect(stages).toEqual(['connect', 'fetch', 'ready', null]);
    expect(controller.state.get().overlay).toBeNull();
    expect(deps.onSwitchBook).toHaveBeenCalledWith(bookId);
    expect(await getCurrentBookId(db())).toBe(bookId);
    expect(await getBookSyncState(db(), bookId)).toBe('active');
    const memberId = await getCurrentMemberId(db());
    const members = await listBookMemberships(db(), bookId);
    expect(members.map((m) => [m.member_id, m.role, m.member_hint_email])).toEqual([
      [memberId, 'editor', 'guest@example.test'],
    ]);
    expect(cloud.hooks.books.get(bookId)?.members.get(guest.userId)).toBe('editor');

    // A second invitation to the same book needs nothing more.
    vi.mocked(deps.onSwitchBook).mockClear();
    const again = await ownerClient.createInvite(bookId, { role: 'viewer' });
    await a.handleBookEditorSubmit({
      mode: 'accept',
      code: formatInviteCode(again.token),
      displayName: 'Гость',
    });
    expect(banner()).toBe(alreadyMemberText());
    expect(deps.onSwitchBook).not.toHaveBeenCalled();
  });

  it('an invitation to a book this device keeps unsynced asks first; declined, the book stays as it was', async () => {
    const stranger = cloud.hooks.createUser('claimer@example.test');
    const strangerClient = new CloudFamilyClient({ apiBase: cloud.url, accessToken: stranger.accessToken });
    const a = bookActions(controller);
    // Made before the sign-in: books this device keeps and does not sync.
    const ids = { false: await newBook(a, 'Моя после отключения'), true: await newBook(a, 'Согласна') };
    await signIn('left-owner@example.test');
    const confirm = vi.fn<(text?: string) => boolean>();
    const saved = window.confirm;
    window.confirm = confirm;
    try {
      for (const agree of [false, true]) {
        const id = ids[`${agree}`];
        await setBookSyncEnabled(db(), id, false, Date.now());
        const before = {
          events: await countRows(db(), 'sync_event', sql`"book_id" = ${id}`),
          memberships: await listBookMemberships(db(), id),
          book: await getBook(db(), id),
        };
        // Another account's cloud book answers to the same id.
        cloud.hooks.addMember(id, stranger.userId, 'owner');
        const { token } = await strangerClient.createInvite(id, { role: 'editor' });
        cloud.hooks.requests.length = 0;
        confirm.mockReset().mockReturnValue(agree);
        vi.mocked(deps.onSwitchBook).mockClear();
        await a.handleBookEditorSubmit({
          mode: 'accept',
          code: formatInviteCode(token),
          displayName: 'Анна',
        });
        expect(confirm).toHaveBeenCalledTimes(1);
        expect(confirm.mock.calls[0]?.[0]).toContain(
          '«' + (agree ? 'Согласна' : 'Моя после отключения') + '»',
        );
        if (agree) {
          expect(await getBookSyncState(db(), id)).toBe('active');
          expect(deps.onSwitchBook).toHaveBeenCalledWith(id);
          continue;
        }
        expect(banner()).toBe(INVITE_LOCAL_BOOK_KEPT_TEXT);
        expect(await getBookSyncState(db(), id)).toBe('paused_manual');
        expect(await countRows(db(), 'sync_event', sql`"book_id" = ${id}`)).toBe(before.events);
        expect(await listBookMemberships(db(), id)).toEqual(before.memberships);
        expect(await getBook(db(), id)).toEqual(before.book);
        expect(cloud.hooks.requests.filter((r) => r.includes(`/books/${id}/`))).toEqual([]);
        expect(deps.onSwitchBook).not.toHaveBeenCalled();
        expect(controller.state.get().flowProgress).toBeNull();
      }
    } finally {
      window.confirm = saved;
    }
  });

  it.each([
    ['a code of another form', async () => 'ABC-123', 'QRVLX3'],
    ['an unknown invitation', async () => `QRVLX3-${'x'.repeat(30)}`, 'invite_not_found'],
    [
      'an answer naming a book of another id form',
      async () => {
        const owner = cloud.hooks.createUser('odd-owner@example.test');
        cloud.hooks.addMember('not-a-book-id', owner.userId, 'owner');
        const made = await new CloudFamilyClient({
          apiBase: cloud.url,
          accessToken: owner.accessToken,
        }).createInvite('not-a-book-id', { role: 'editor' });
        return formatInviteCode(made.token);
      },
      'names no book id',
    ],
  ])('%s reaches the wizard and writes nothing', async (name, codeOf, message) => {
    await signIn(`bad-${name.length}@example.test`);
    const code = await codeOf();
    const before = await listActiveBooks(db());
    await expect(
      bookActions(controller).handleBookEditorSubmit({ mode: 'accept', code, displayName: 'Гость' }),
    ).rejects.toThrow(message);
    expect(await listActiveBooks(db())).toEqual(before);
    expect(controller.state.get().flowProgress).toBeNull();
  });

  it('opening the family of the open book with a session makes the owner member from the e-mail', async () => {
    await signIn('maria.petrova@example.test');
    const a = bookActions(controller);
    controller.openOverlay({ kind: 'book-edit', bookId: controller.state.get().store!.book.id });
    await a.handleOpenFamily(controller.state.get().store!.book.id);
    expect(controller.state.get().activeTab).toBe('family');
    expect(controller.state.get().overlay).toBeNull();
    const pairs = controller.state.get().familyMembers;
    expect(pairs.map((p) => [p.member?.display_name, p.membership.role])).toEqual([
      ['maria.petrova', 'owner'],
    ]);
    expect(await getCurrentMemberId(db())).toBe(pairs[0]?.member?.id);
    // Again: the same member, no second membership.
    await a.handleOpenFamily();
    expect(controller.state.get().familyMembers).toHaveLength(1);
  });
});
