// The root's book handlers: create a book (with its categories and first account), open, edit
// its card and passport, archive, restore from the archive, delete for good, apply a tax regime.
import type { ReadyStore } from '@data/store';
import { createAccount } from '@repositories/accounts';
import { isBookIdForm } from '@repositories/attachments';
import {
  addBookMembership,
  archiveBook,
  type BusinessPassport,
  clearPendingLeave,
  createMember,
  deleteArchivedBook,
  ensureCloudMember,
  ensurePlaceholderBook,
  ensureSelfMembership,
  getBook,
  getBookAnyState,
  getBookSyncState,
  getMember,
  listActiveBooks,
  PLACEHOLDER_BOOK_NAME,
  resetRediscoveredBook,
  resolveBookMember,
  setBookLeft,
  setBookRestoredAt,
  setBookSyncEnabled,
  setBookSyncState,
  setCurrentBookId,
  setCurrentMemberId,
  unarchiveBook,
  updateBook,
  updateBusinessPassport,
  validateBusinessPassport,
} from '@repositories/books';
import { clearPullCursors, clearSyncCursors } from '@repositories/change-journal';
import { BookNotFoundError, BusinessPassportValidationError } from '@repositories/errors';
import type { MembershipRole, TaxRegime } from '@repositories/rows';
import { createBookWithCategories, defaultAccountName } from '@repositories/seed/index';
import type { BookEditorSubmission } from '@settings/books-data';
import { AuthClient, MalformedAnswerError } from '@sync/cloud/auth-client';
import { leaveBookOnCloud } from '@sync/cloud/discovery';
import { unsentAfterLeave } from '@sync/cloud/left-book';
import type { CloudSync } from '@sync/cloud/orchestrator';
import { republishAsNewCloudBook } from '@sync/cloud/republish';
import {
  connectionApiBase,
  type EnsureOptions,
  QUORVA_CLOUD,
  withCloudAccessToken,
} from '@sync/cloud/session';
import { createSyncEngine, rememberOwnerKeyFingerprint } from '@sync/create-engine';
import { loadDeviceSigner } from '@sync/device-key';
import { RepublishWouldDrop } from '@sync/engine';
import { CloudFamilyClient } from '@sync/family/client';
import { parseInviteCode } from '@sync/family/invite-code';
import {
  INVITE_LOCAL_BOOK_KEPT_TEXT,
  inviteTakesLocalBookText,
  localBookBehindInvite,
} from '@sync/family/joining';
import { BookAccessLostError } from '@sync/protocol';
import { namedHeld } from '@sync/screen/held-changes';
import type { RestoreSyncMode } from '@sync/screen/SyncScreen';
import type { HeldChangesView } from '@sync/screen/sync-view';
import type { BusinessPassportFormValue } from '@tax/BusinessPassportForm';
import { toTaxRegime } from '@tax/regimes';
import { humanizeError } from '@ui/humanize';
import { currentLanguage, t } from '@ui/i18n';
import { safeSessionStorage } from '@ui/storage';
import type { LoaderContext } from '../loaders/book';
import { loadFamilyMembers } from '../loaders/book';
import type { AppOverlay, AppStore, FlowProgress } from '../state';
import { STORAGE_KEYS } from '../storage';
import type { TabKey } from '../tabs';
import { rootBackups } from './backups';
import { type ActionHost, defineActions } from './convention';

export const lastActiveBookText = () => t('actions.last-active-book');
export const cloudRequiredText = () => t('actions.cloud-required');
export const passportBusinessOnlyText = () => t('actions.passport-business-only');
export const ACTION_UPDATE_BOOK = 'actions.phrase.update-book';
export const ACTION_DELETE_BOOK = 'actions.phrase.delete-book';
export const ACTION_ARCHIVE_BOOK = 'actions.phrase.archive-book';
export const ACTION_UNARCHIVE_BOOK = 'actions.phrase.unarchive-book';
export const ACTION_APPLY_REGIME = 'actions.phrase.apply-regime';
export const ACTION_ACCEPT_INVITE = 'actions.phrase.accept-invite';
export const ACTION_TOGGLE_BOOK_SYNC = 'actions.phrase.toggle-book-sync';
export const ACTION_REPUBLISH_BOOK = 'actions.phrase.republish-book';
export const ACTION_TAKE_BOOK_BACK = 'actions.phrase.take-book-back';
export const ACTION_LEAVE_BOOK = 'actions.phrase.leave-book';
export const leaveUnsentText = () => t('actions.leave-unsent');
export const acceptSessionGoneText = () => t('actions.accept-session-gone');
export const alreadyMemberText = () => t('actions.already-member');
export const firstSyncFailedText = () => t('actions.first-sync-failed');
export const OWNER_FALLBACK_NAME = 'Владелец';
export const bookNoLongerSyncedText = () => t('actions.book-no-longer-synced');
/** The staged card of an invitation being accepted, in the order the flow reaches them. */
export const ACCEPT_FLOW_STAGES = [
  { key: 'connect', label: 'actions.accept.connect.label', sub: 'actions.accept.connect.sub' },
  { key: 'fetch', label: 'actions.accept.fetch.label', sub: 'actions.accept.fetch.sub' },
  { key: 'ready', label: 'actions.accept.ready.label', sub: 'actions.accept.ready.sub' },
] as const;
const ACCEPT_READY_PAUSE_MS = 250;

const isMembershipRole = (role: string | null): role is MembershipRole =>
  role === 'owner' || role === 'editor' || role === 'viewer';

const digits = (text: string): string | null => {
  const d = text.replace(/[^0-9]/g, '');
  return d === '' ? null : d;
};

/** The form's passport as the repository stores it; an unregistered one clears every field. */
export function passportChanges(value: BusinessPassportFormValue, saving: boolean): BusinessPassport {
  if (!value.registered && saving) {
    return {
      legalName: null,
      inn: null,
      ogrn: null,
      kpp: null,
      taxRegime: null,
      vatEnabled: false,
      mainAccountId: null,
    };
  }
  const legal = value.legalName.trim();
  return {
    legalName: legal === '' ? null : legal,
    inn: digits(value.inn),
    ogrn: digits(value.ogrn),
    kpp: digits(value.kpp),
    taxRegime: toTaxRegime(value.taxRegime),
    vatEnabled: value.vatEnabled,
    mainAccountId: value.mainAccountId.trim() === '' ? null : value.mainAccountId,
  };
}

/** The sync screen's list of books follows this counter. */
export const bumpBooksVersion = (controller: { readonly state: AppStore }) =>
  controller.state.set((s) => ({ booksVersion: s.booksVersion + 1 }));

/** What the book handlers ask of the root. */
export interface BooksHost extends ActionHost {
  readonly state: AppStore;
  readonly cloudSync: CloudSync | null;
  loaderContext(): LoaderContext;
  navigateTo(tab: TabKey): void;
  openOverlay(overlay: AppOverlay): void;
  openBook(bookId: string): Promise<void>;
  /** Remounts the root on another book (its id already stored as the current book). */
  switchBook(bookId: string): void;
  /** Remounts the root on the open book. */
  reloadBook(): void;
}

export function bookActions(controller: BooksHost) {
  /** Cloud leaves still running; tests wait for them. */
  const leaves = new Set<Promise<void>>();
  /** The running leave of each book: turning its sync back on waits for it. */
  const leavesByBook = new Map<string, Promise<void>>();
  const banner = (error: unknown, action: string) => {
    const text = humanizeError(error, { action: t(action) });
    if (text) controller.showBanner(text, 'warning');
    console.error(`[quorva] failed to ${action}`, error);
  };
  const store = () => {
    const s = controller.store();
    if (!s) throw new Error('store not ready');
    return s;
  };

  const cloudConnection = () => {
    const c = controller.state.get().cloudConnection;
    return c?.provider === QUORVA_CLOUD ? c : null;
  };
  const cloudReady = async (options: EnsureOptions) =>
    (await controller.cloudSync?.ensureCloudSession(options)) ?? null;
  const freshToken = async () => (await cloudReady({}))?.accessToken ?? null;

  /**
   * Leaves the book on the cloud in the background; the leave is queued first, so a failure or a
   * missing session is retried by the next discovery.
   */
  function queueLeaveBookOnCloud(s: ReadyStore, bookId: string): Promise<void> | null {
    const connection = cloudConnection();
    if (!connection) return null;
    const run = leaveBookOnCloud(bookId, {
      db: s.db,
      apiBase: connectionApiBase(connection),
      ensureFreshAccessToken: freshToken,
      setBanner: (text) => controller.showBanner(text, 'warning'),
    }).catch((e) => console.warn('[quorva-cloud] leave of a book failed', e));
    leaves.add(run);
    leavesByBook.set(bookId, run);
    void run.finally(() => {
      leaves.delete(run);
      if (leavesByBook.get(bookId) === run) leavesByBook.delete(bookId);
    });
    return run;
  }

  const table = defineActions(controller, {
    deleteArchived: {
      phrase: ACTION_DELETE_BOOK,
      run: async (s, bookId: string) => {
        await deleteArchivedBook(s.db, bookId, s.ctx());
        queueLeaveBookOnCloud(s, bookId);
      },
      reload: async (host) => {
        await host.reloadBooks();
        bumpBooksVersion(controller);
      },
    },
  });

  /** Creation yields the new book's id; a failure reaches the wizard, which shows it. */
  async function handleBookEditorSubmit(sub: BookEditorSubmission): Promise<{ bookId: string } | undefined> {
    if (sub.mode === 'accept') {
      await acceptInviteByCode(sub.code, sub.displayName);
      return undefined;
    }
    if (sub.mode === 'edit') {
      await saveBookSettings(sub);
      return undefined;
    }
    const s = store();
    const language = currentLanguage();
    const { book } = await createBookWithCategories(
      s.db,
      () => s.ctx(),
      {
        name: sub.name,
        kind: sub.kind === 'business' ? 'business' : 'personal',
        defaultCurrency: sub.defaultCurrency,
        icon: sub.kind === 'business' ? 'wallet' : 'home',
        color: null,
      },
      language,
    );
    try {
      if (sub.kind === 'business' && sub.passport?.registered) {
        await updateBusinessPassport(s.db, book.id, passportChanges(sub.passport, false), s.ctx());
      }
      await createAccount(
        s.db,
        { bookId: book.id, name: defaultAccountName(language), kind: 'card', currency: sub.defaultCurrency },
        s.ctx(),
      );
    } catch (e) {
      // A book without its passport or account is no book the user asked for: it goes again.
      try {
        await archiveBook(s.db, book.id, s.ctx());
        await deleteArchivedBook(s.db, book.id, s.ctx());
      } catch (cleanup) {
        console.error('[quorva] removing a half-made book failed', cleanup);
      }
      throw e;
    }
    controller.showBanner(null);
    await setCurrentBookId(s.db, book.id, Date.now());
    return { bookId: book.id };
  }

  const engineFor = async (s: ReadyStore, bookId: string) => {
    const connection = controller.state.get().cloudConnection;
    if (!connection) throw new Error(t('actions.cloud-not-connected'));
    const ready = await cloudReady({});
    if (!ready) throw new Error(t('actions.cloud-not-connected'));
    return createSyncEngine({
      db: s.db,
      bookId,
      connection: { ...connection, config: { ...connection.config, accessToken: ready.accessToken } },
      deviceId: s.deviceId,
      deviceName: 'Этот компьютер',
      hlc: s.hlc,
      appVersion: controller.state.get().appVersion,
      signer: loadDeviceSigner,
    });
  };

  /** Publishes the book as it is here under a new manifest, so every device resets to it. */
  async function overwriteCloudCopy(s: ReadyStore, bookId: string): Promise<void> {
    await (await engineFor(s, bookId)).pushSnapshotAsCompaction();
  }

  /**
   * The owner's copy becomes the book for everyone, with what the log she follows adds to it; the
   * envelopes her device still holds would be gone: past the number she agreed to, nothing is
   * written and the answer names them for a confirm of its own.
   */
  async function handleRepublishBook(
    bookId: string,
    options?: { consentedHeld: number },
  ): Promise<{ held: HeldChangesView } | undefined> {
    const s = controller.store();
    if (!s || !cloudConnection()) return undefined;
    try {
      const engine = await engineFor(s, bookId);
      try {
        await engine.republishOwnCopy({ consentedHeld: options?.consentedHeld ?? 0 });
      } catch (e) {
        if (!(e instanceof RepublishWouldDrop)) throw e;
        const held = await namedHeld(s.db, e.held, '', bookId);
        if (held) return { held };
        throw e;
      }
      // A restored book waited for this choice: her copy is now everyone's, and it syncs again.
      await resumeAfterRestore(s, bookId);
      await controller.cloudSync?.runSync({ manual: true });
    } catch (e) {
      banner(e, ACTION_REPUBLISH_BOOK);
    }
    return undefined;
  }

  async function resumeAfterRestore(s: ReadyStore, bookId: string): Promise<void> {
    if ((await getBookSyncState(s.db, bookId)) !== 'paused_after_restore') return;
    await setBookSyncState(s.db, bookId, 'active', Date.now());
    await setBookRestoredAt(s.db, bookId, null, Date.now());
    bumpBooksVersion(controller);
  }

  /**
   * The other way out of a restore on a shared book: the family's book comes back from the cloud's
   * snapshot and log, and the restored copy (with whatever it had not sent) stays as a backup.
   */
  async function handleTakeBookBack(bookId: string): Promise<void> {
    const s = controller.store();
    if (!s || !cloudConnection()) return;
    try {
      const engine = await engineFor(s, bookId);
      await rootBackups(controller).takeSnapshot(bookId, 'pre-sync');
      await engine.takeLogBookBack();
      await resumeAfterRestore(s, bookId);
      controller.notifyDataChanged();
      await controller.cloudSync?.runSync({ manual: true });
    } catch (e) {
      banner(e, ACTION_TAKE_BOOK_BACK);
    }
  }

  /**
   * Whether the cloud still lists the book among this account's: false once the account left it,
   * null when the cloud cannot say now (the pass that follows finds out).
   */
  async function listedOnCloud(bookId: string): Promise<boolean | null> {
    const connection = cloudConnection();
    if (!connection) return null;
    try {
      const books = await withCloudAccessToken(cloudReady, (t) =>
        new AuthClient({ apiBase: connectionApiBase(connection), clientKind: 'desktop' }).listMyBooks(t),
      );
      return books.some((b) => b.bookId === bookId);
    } catch (e) {
      console.warn('[quorva-cloud] listing the account books before enabling a book failed', e);
      return null;
    }
  }

  /**
   * Turning a book's sync back on after this account left it on the cloud: the book goes up again
   * as a new cloud book when nobody else holds it; else the switch stays off and says why.
   */
  async function rejoinCloud(s: ReadyStore, bookId: string): Promise<'member' | 'republished' | 'refused'> {
    const running = leavesByBook.get(bookId);
    if (running) await running;
    await clearPendingLeave(s.db, bookId);
    if ((await listedOnCloud(bookId)) !== false) return 'member';
    try {
      await republishAsNewCloudBook(await engineFor(s, bookId));
      return 'republished';
    } catch (e) {
      if (!(e instanceof BookAccessLostError)) throw e;
      console.warn('[quorva-cloud] the cloud refused to take the book back', e);
      return 'refused';
    }
  }

  /**
   * Turns a book's sync on (a pass follows) or off (the account leaves the book on the cloud).
   * A shared book always syncs: its state stays active, and then it must not leave the cloud,
   * or it would keep saying it syncs while the service refuses it.
   */
  async function handleToggleBookSync(
    bookId: string,
    on: boolean,
    options?: { restoreMode: RestoreSyncMode },
  ): Promise<void> {
    const s = controller.store();
    if (!s) return;
    try {
      const rejoined = on && cloudConnection() ? await rejoinCloud(s, bookId) : 'member';
      if (rejoined === 'refused') {
        await setBookSyncEnabled(s.db, bookId, false, Date.now());
        bumpBooksVersion(controller);
        controller.showBanner(bookNoLongerSyncedText(), 'warning');
        return;
      }
      if (on && options?.restoreMode === 'overwrite' && rejoined === 'member')
        await overwriteCloudCopy(s, bookId);
      await setBookSyncEnabled(s.db, bookId, on, Date.now());
      await setBookRestoredAt(s.db, bookId, null, Date.now());
      bumpBooksVersion(controller);
      if (on) {
        if (controller.state.get().cloudConnection)
          void controller.cloudSync
            ?.runSync({ manual: true })
            .catch((e) => console.warn('[quorva-sync] pass after enabling a book failed', e));
      } else if ((await getBookSyncState(s.db, bookId)) === 'paused_manual') {
        queueLeaveBookOnCloud(s, bookId);
      }
    } catch (e) {
      banner(e, ACTION_TOGGLE_BOOK_SYNC);
    }
  }

  /**
   * Leaves a shared book on the cloud, the one act that takes the account off it: what this device
   * has not sent goes first, then the book stays here as a copy that no longer syncs. The account's
   * other devices are refused the book from then on and keep what they had not sent.
   */
  async function handleLeaveSharedBook(bookId: string): Promise<void> {
    const s = controller.store();
    if (!s || !cloudConnection()) return;
    try {
      await controller.cloudSync?.runSync({ manual: true });
      // What went to no other device would be this device's alone once the account is off the book.
      if ((await unsentAfterLeave(s.db, bookId, cloudConnection())) > 0) {
        controller.showBanner(leaveUnsentText(), 'warning');
        return;
      }
      await setBookLeft(s.db, bookId, Date.now());
      bumpBooksVersion(controller);
      await queueLeaveBookOnCloud(s, bookId);
    } catch (e) {
      banner(e, ACTION_LEAVE_BOOK);
    }
  }

  const progress = (flowProgress: FlowProgress | null) => controller.state.set({ flowProgress });
  const becomeMember = async (s: ReadyStore, memberId: string) => {
    await setCurrentMemberId(s.db, memberId, Date.now());
    s.currentMemberId = memberId;
    controller.state.set({ currentMemberId: memberId });
  };

  /**
   * Joins a shared book by its invitation code: the book's shell here, its first pull, then the
   * new root on it. Failures before the service answered reach the wizard; later ones banner.
   */
  async function acceptInviteByCode(code: string, displayName: string): Promise<void> {
    const s = store();
    const connection = cloudConnection();
    if (!connection?.config.accessToken) throw new Error(cloudRequiredText());
    const ready = await cloudReady({});
    if (!ready) throw new Error(acceptSessionGoneText());
    const { token, ownerKeyFingerprint } = parseInviteCode(code);
    const accepted = await withCloudAccessToken(cloudReady, (t) =>
      new CloudFamilyClient({ apiBase: connectionApiBase(connection), accessToken: t }).acceptInvite(token),
    );
    if (accepted.alreadyMember) {
      controller.closeOverlay();
      controller.showBanner(alreadyMemberText(), 'warning');
      return;
    }
    const bookId = accepted.bookId;
    // The id becomes a local book's and names its files: only the form this application makes.
    if (!isBookIdForm(bookId))
      throw new MalformedAnswerError('family service: accepted invite names no book id');
    const local = await localBookBehindInvite(s.db, bookId);
    if (local && !window.confirm(inviteTakesLocalBookText(local.name))) {
      controller.closeOverlay();
      controller.showBanner(INVITE_LOCAL_BOOK_KEPT_TEXT, 'warning');
      return;
    }
    progress({ stage: 'connect' });
    controller.closeOverlay();
    let memberId: string;
    try {
      if (await getBookAnyState(s.db, bookId)) await resetRediscoveredBook(s.db, bookId, Date.now());
      else {
        await ensurePlaceholderBook(s.db, {
          id: bookId,
          name: PLACEHOLDER_BOOK_NAME,
          kind: 'personal',
          defaultCurrency: 'RUB',
          now: Date.now(),
          deviceId: s.deviceId,
        });
      }
      const member = await ensureCloudMember(
        s.db,
        { cloudUserId: ready.session.user.id, displayName },
        s.ctx(),
      );
      memberId = member.id;
      await becomeMember(s, member.id);
      await rememberOwnerKeyFingerprint(s.db, bookId, ownerKeyFingerprint);
      try {
        await setBookSyncEnabled(s.db, bookId, true, Date.now());
      } catch (e) {
        console.error('[invite-accept] setBookSyncEnabled failed', e);
      }
      await controller.reloadBooks();
      bumpBooksVersion(controller);
    } catch (e) {
      console.error('[quorva] accept invite local step failed', e);
      progress(null);
      banner(e, ACTION_ACCEPT_INVITE);
      return;
    }
    try {
      progress({ stage: 'fetch' });
      await controller.cloudSync?.runSync({ manual: true });
      // The book's own memberships arrive with the first pull; the invitee's is added after
      // them, since a pull skips envelopes of actors missing from a non-empty role map.
      if (isMembershipRole(accepted.role)) {
        await addBookMembership(
          s.db,
          {
            bookId,
            memberId,
            role: accepted.role,
            memberHintDisplayName: displayName,
            memberHintEmail: ready.session.user.email,
          },
          s.ctx(),
        );
      }
      await controller.reloadBooks();
      await setCurrentBookId(s.db, bookId, Date.now());
      progress({ stage: 'ready' });
      await new Promise((r) => setTimeout(r, ACCEPT_READY_PAUSE_MS));
      progress(null);
      controller.switchBook(bookId);
    } catch (e) {
      console.error('[quorva] first sync after accept failed', e);
      progress(null);
      controller.showBanner(firstSyncFailedText(), 'warning');
      controller.navigateTo('books');
    }
  }

  /**
   * The current member for the open book's family: the one already chosen, else one named after
   * the signed-in e-mail, with an owner's membership when the book has none for it.
   */
  async function ensureOwnerMember(s: ReadyStore): Promise<void> {
    const email = controller.state.get().cloudSession?.user.email ?? null;
    // This account's member of the book, where it has one (its second computer, or a member of
    // two books): a new owner's membership of another member would be refused by the log.
    const currentId = await resolveBookMember(s.db, s.book.id, s.currentMemberId, email);
    const current = currentId ? await getMember(s.db, currentId) : null;
    if (current && current.id !== s.currentMemberId) await becomeMember(s, current.id);
    let memberId: string;
    let name: string;
    if (current) {
      memberId = current.id;
      name = current.display_name;
    } else {
      name = (email?.split('@')[0] ?? '').trim() || OWNER_FALLBACK_NAME;
      // Under her account's user id where the session names it: the id the service lists her by.
      const userId = controller.state.get().cloudSession?.user.id;
      const made = userId
        ? await ensureCloudMember(s.db, { cloudUserId: userId, displayName: name }, s.ctx())
        : await createMember(s.db, { displayName: name }, s.ctx());
      memberId = made.id;
      await becomeMember(s, made.id);
    }
    await ensureSelfMembership(s.db, s.book.id, s.ctx(), {
      currentMemberId: memberId,
      role: 'owner',
      displayName: name,
      email,
    });
  }

  /** The members screen of the open book, entered from the sidebar, the palette or the card form. */
  async function handleOpenFamily(bookId?: string): Promise<void> {
    const s = controller.store();
    if (!s || (bookId !== undefined && bookId !== s.book.id)) return;
    const st = controller.state.get();
    if (cloudConnection() && st.cloudSession) {
      try {
        await ensureOwnerMember(s);
        await loadFamilyMembers(controller.loaderContext(), s);
      } catch (e) {
        console.error('[quorva-family] owner member for the family screen failed', e);
      }
    }
    controller.closeOverlay();
    controller.navigateTo('family');
  }

  /** The card form's save: it throws so the form shows the failure, and closes on success. */
  async function saveBookSettings(sub: Extract<BookEditorSubmission, { mode: 'edit' }>): Promise<void> {
    const s = store();
    const before = await getBook(s.db, sub.id);
    if (!before) throw new BookNotFoundError(sub.id);
    const regimeBefore: TaxRegime | null = before.tax_regime;
    const changes = sub.passport ? passportChanges(sub.passport, true) : null;
    // The passport is checked before anything is written, so a refused one leaves the name too.
    if (changes) {
      if (before.kind !== 'business') {
        throw new BusinessPassportValidationError('tax_regime', passportBusinessOnlyText());
      }
      validateBusinessPassport({ bankBik: before.bank_bik, bankAccount: before.bank_account, ...changes });
    }
    let updated = await updateBook(
      s.db,
      { id: sub.id, name: sub.name, defaultCurrency: sub.defaultCurrency },
      s.ctx(),
    );
    if (changes) updated = await updateBusinessPassport(s.db, sub.id, changes, s.ctx());
    const open = s.book.id === sub.id;
    // The store keeps its identity; the books reload below notifies the screens that read it.
    if (open) s.book = updated;
    await controller.reloadBooks();
    bumpBooksVersion(controller);
    controller.closeOverlay();
    if (open && updated.tax_regime !== regimeBefore) controller.reloadBook();
  }

  /** The banner a failed save of the card showed, which its next successful save takes away. */
  let saveFailure: string | null = null;
  async function handleSaveBookSettings(sub: Extract<BookEditorSubmission, { mode: 'edit' }>) {
    try {
      await saveBookSettings(sub);
      if (saveFailure !== null && controller.state.get().banner?.text === saveFailure) {
        controller.showBanner('');
      }
      saveFailure = null;
    } catch (e) {
      banner(e, ACTION_UPDATE_BOOK);
      saveFailure = controller.state.get().banner?.text ?? null;
      throw e;
    }
  }

  async function handleOpenBook(bookId: string): Promise<void> {
    try {
      await controller.openBook(bookId);
    } catch (e) {
      banner(e, 'actions.phrase.open-book');
    }
  }

  function handleOpenBookEditor(bookId: string): void {
    const s = controller.state.get();
    const known = s.store?.book.id === bookId || s.activeBooks.some((b) => b.id === bookId);
    if (known) controller.openOverlay({ kind: 'book-edit', bookId });
  }

  /** Restores a book from the archive; with the cloud its sync starts over from the cloud's state. */
  async function handleUnarchiveBook(bookId: string): Promise<void> {
    let synced = false;
    try {
      const s = store();
      await unarchiveBook(s.db, bookId, s.ctx());
      if (cloudConnection()) {
        // Its pull cursor went stale while it slept: the next pass reads the cloud from the start.
        // What it pushed stays pushed while the account still holds the book (an archive no longer
        // leaves it); a book it left goes up again whole.
        if ((await listedOnCloud(bookId)) === true) await clearPullCursors(s.db, bookId);
        else await clearSyncCursors(s.db, bookId);
        await setBookSyncEnabled(s.db, bookId, true, Date.now());
        synced = true;
      }
      await controller.reloadBooks();
      bumpBooksVersion(controller);
    } catch (e) {
      banner(e, ACTION_UNARCHIVE_BOOK);
      return;
    }
    if (synced) {
      controller.cloudSync
        ?.runSync({ manual: true })
        .catch((e) => console.warn('[quorva-cloud] sync after unarchive failed', e));
    }
  }

  /**
   * Archives a book on this device; the open one only while another active book remains to open
   * instead. It stays on the cloud: a leave would take the account off the book on all its
   * devices, and what they had not sent would never arrive.
   */
  async function handleArchiveBook(bookId: string): Promise<void> {
    try {
      const s = store();
      if (s.book.id === bookId) {
        const others = (await listActiveBooks(s.db)).filter((b) => b.id !== bookId);
        const next = others[0];
        if (!next) {
          controller.showBanner(lastActiveBookText(), 'warning');
          return;
        }
        await archiveBook(s.db, bookId, s.ctx());
        await setCurrentBookId(s.db, next.id, Date.now());
        bumpBooksVersion(controller);
        safeSessionStorage.set(STORAGE_KEYS.initialTab, 'books');
        controller.switchBook(next.id);
        return;
      }
      await archiveBook(s.db, bookId, s.ctx());
      await controller.reloadBooks();
      bumpBooksVersion(controller);
      controller.closeOverlay();
    } catch (e) {
      banner(e, ACTION_ARCHIVE_BOOK);
    }
  }

  /** The taxes screen's regime choice for the open book; the whole root remounts on it. */
  async function handleApplyRegime(regime: TaxRegime): Promise<void> {
    try {
      const s = store();
      await updateBusinessPassport(s.db, s.book.id, { taxRegime: regime }, s.ctx());
      await controller.reloadBooks();
      controller.reloadBook();
    } catch (e) {
      banner(e, ACTION_APPLY_REGIME);
    }
  }

  return {
    handleBookEditorSubmit,
    handleSaveBookSettings,
    handleOpenBook,
    handleOpenBookEditor,
    handleArchiveBook,
    handleUnarchiveBook,
    handleDeleteArchivedBook: table.deleteArchived,
    handleApplyRegime,
    handleOpenFamily,
    handleToggleBookSync,
    handleRepublishBook,
    handleTakeBookBack,
    handleLeaveSharedBook,
    /** The cloud leaves started by leaving, deleting or turning sync off, until they settle. */
    settledLeaves: () => Promise.all([...leaves]),
  };
}

export type BookActions = ReturnType<typeof bookActions>;
