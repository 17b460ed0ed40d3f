// The cloud sync of the App bound to the root controller: its state, the open book's store, the
// reloads, the banner, the fetch screen of the start-up and the automatic backups around a pass.
import type { ReadyStore } from '@data/store';
import { backupAfterSync, backupBeforeSync, type TriggerDeps } from '@exchange/backup/triggers';
import { getAutobackupSettings } from '@repositories/autobackup';
import { clearCloudConnection, clearCloudSession } from '@repositories/change-journal';
import { setMembershipRole } from '@repositories/membership-writes';
import type { MembershipRole } from '@repositories/rows';
import { createTransaction, updateTransaction } from '@repositories/transaction-writes';
import { purgeStalePlaceholderBooks } from '@sync/cloud/discovery';
import {
  type CloudSync,
  type CloudSyncState,
  createCloudSync,
  type SyncBackups,
} from '@sync/cloud/orchestrator';
import { QUORVA_CLOUD } from '@sync/cloud/session';
import { NoBookMemberError } from '@sync/protocol';
import { humanizeError } from '@ui/humanize';
import { t } from '@ui/i18n';
import type { FetchWatch } from '../startup';
import { type AppBanner, type AppStore, FETCH_READY_DELAY_MS } from '../state';
import { rootBackups } from './backups';
import type { ActionHost } from './convention';

export interface SyncHost extends ActionHost {
  readonly state: AppStore;
  readonly fetchWatch: FetchWatch | null;
  materializeDueRecurrences(): Promise<void>;
  openBook(bookId: string): Promise<void>;
}

/** What the sync screen's own handlers ask of the root. */
export interface SyncScreenHost extends Pick<ActionHost, 'store' | 'reloadBooks' | 'showBanner'> {
  readonly state: AppStore;
  readonly cloudSync: CloudSync | null;
}

function backupTriggers(store: ReadyStore, host: SyncHost): TriggerDeps {
  // The App's one backup runner, so the backups around a pass queue behind the others of the book.
  const actions = rootBackups(host);
  return { actions, settings: () => getAutobackupSettings(store.db) };
}

/** The App's cloud sync; `start` arms its triggers once the open book's store is there. */
export function createSyncActions(host: SyncHost): CloudSync {
  let triggers: { store: ReadyStore; backups: SyncBackups } | null = null;
  const backup = () => {
    const store = host.store();
    if (!store) return null;
    if (triggers?.store !== store) {
      const deps = backupTriggers(store, host);
      triggers = {
        store,
        backups: {
          beforeSync: (bookId, pending) => backupBeforeSync(deps, bookId, pending),
          afterSync: (applied) => backupAfterSync(deps, applied),
        },
      };
    }
    return triggers.backups;
  };
  const sync = createCloudSync({
    state: host.state as unknown as CloudSyncState,
    store: () => {
      const s = host.store();
      return s ? { db: s.db, deviceId: s.deviceId, hlc: s.hlc, book: s.book } : null;
    },
    appVersion: () => host.state.get().appVersion,
    refreshAll: () => host.refreshAll(),
    reloadBooks: () => host.reloadBooks(),
    materializeDueRecurrences: () => host.materializeDueRecurrences(),
    showBanner: (text, kind: AppBanner['kind'] = 'warning') => host.showBanner(text, kind),
    switchBook: (bookId) => void host.openBook(bookId),
    // Its own text says what went unsent and what to do.
    humanize: (error, action) =>
      error instanceof NoBookMemberError ? error.message : humanizeError(error, { action }),
    get backup() {
      return backup();
    },
    onProgress: (p) => {
      const watch = host.fetchWatch;
      if (!watch?.fetching) return;
      watch.arm(p.stage);
      host.state.set({ fetchProgress: p.total > 0 ? Math.min(1, Math.max(0, p.current / p.total)) : null });
    },
    onStartupSyncDone: () => host.fetchWatch?.finish(FETCH_READY_DELAY_MS),
  });
  return sync;
}

/**
 * Disconnects the cloud: the connection and the session go, and so does every book still waiting
 * for its first pull, which nothing would ever fill now.
 */
async function handleDisconnectCloud(controller: SyncScreenHost): Promise<void> {
  const st = controller.store();
  if (!st) return;
  await clearCloudConnection(st.db, Date.now());
  await clearCloudSession(st.db, Date.now());
  try {
    const { purgedBookIds } = await purgeStalePlaceholderBooks(st.db, [], Date.now());
    if (purgedBookIds.length > 0) {
      await controller.reloadBooks();
      controller.state.set((s) => ({ booksVersion: s.booksVersion + 1 }));
    }
  } catch (e) {
    console.error('purgeStaleShellBooks on disconnect failed', e);
  }
  controller.state.set({
    cloudConnection: null,
    cloudSession: null,
    syncStatus: { kind: 'disconnected' },
    disconnectedNotice: true,
    sessionExpired: false,
  });
}

export const syncSessionGoneText = () => t('actions.session-gone');

/**
 * "Обновить сейчас": with the cloud's own connection the account's books are discovered first, so
 * a book published again elsewhere, or shared meanwhile, takes part in the pass.
 */
async function handleSyncNow(controller: SyncScreenHost): Promise<void> {
  const cloud = controller.cloudSync;
  if (!cloud) return;
  const s = controller.state.get();
  if (s.cloudConnection?.provider === QUORVA_CLOUD && s.cloudSession) {
    const ready = await cloud.ensureCloudSession({ withDiscovery: true });
    if (!ready) {
      controller.state.set({
        syncStatus: { kind: 'error', message: syncSessionGoneText(), at: Date.now() },
      });
      controller.showBanner(syncSessionGoneText(), 'warning');
      return;
    }
  }
  await cloud.runSync({ manual: true });
}

export const LOGIN_AS_OWNER_TEXT = (email: string | null) =>
  email ? t('actions.login-as-owner', { email }) : t('actions.login-as-owner.other');

/** Signing in as a book's owner starts from the login card, with that e-mail filled in. */
async function handleLoginAsOwner(controller: SyncScreenHost, email: string | null): Promise<void> {
  await handleDisconnectCloud(controller);
  controller.state.set({ cloudLastEmail: email, disconnectedNotice: false });
  controller.showBanner(LOGIN_AS_OWNER_TEXT(email), 'warning');
}

/**
 * What end-to-end tests drive under WebDriver while no screen offers it yet: the cloud sign-in,
 * and operations written the way a screen's handler writes them (reload, then the change signal).
 */
export interface AutomationHandle {
  cloud: CloudSync;
  addOperation(amountMinor: number, description: string): Promise<string | null>;
  editOperation(id: string, description: string): Promise<void>;
  operations(): { id: string; description: string | null; amountMinor: number }[];
  /** The signed-in e-mail, or null. */
  account(): string | null;
  /** A member's role in the open book, changed as the owner's device journals it. */
  setMembershipRole(membershipId: string, role: MembershipRole): Promise<void>;
}

export function automationHandle(host: SyncHost, cloud: CloudSync): AutomationHandle {
  const changed = async () => {
    await host.refreshAll();
    host.notifyDataChanged();
  };
  return {
    cloud,
    async addOperation(amountMinor, description) {
      const store = host.store();
      const account = host.state.get().accounts[0] ?? store?.account;
      if (!store || !account) return null;
      const row = await createTransaction(
        store.db,
        {
          bookId: store.book.id,
          accountId: account.id,
          kind: amountMinor < 0 ? 'expense' : 'income',
          amountMinor,
          currency: account.currency,
          occurredAt: Date.now(),
          description,
        },
        store.ctx(),
      );
      await changed();
      return row.id;
    },
    async editOperation(id, description) {
      const store = host.store();
      if (!store) return;
      await updateTransaction(store.db, id, { description }, store.ctx());
      await changed();
    },
    account: () => host.state.get().cloudSession?.user.email ?? null,
    async setMembershipRole(membershipId, role) {
      const store = host.store();
      if (!store) return;
      await setMembershipRole(store.db, membershipId, role, store.ctx());
      await changed();
    },
    operations: () =>
      host.state.get().transactions.map((t) => ({
        id: t.id,
        description: t.description,
        amountMinor: t.amount_minor,
      })),
  };
}

/** The sync screen's own handlers on their host. */
export function createSyncScreenActions(host: SyncScreenHost) {
  return {
    handleSyncNow: () => handleSyncNow(host),
    handleDisconnectCloud: () => handleDisconnectCloud(host),
    handleLoginAsOwner: (email: string | null) => handleLoginAsOwner(host, email),
  };
}
