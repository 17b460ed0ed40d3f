// The cloud screen over the App's cloud sync and the open store; it loads with its first use.
import { listActiveBooks, PLACEHOLDER_BOOK_NAME } from '@repositories/book-rows';
import { getBookLastOwner, getBookRestoredAt, getBookSyncState } from '@repositories/book-sync-state';
import { listBookMemberships } from '@repositories/memberships';
import { countDeadLetters } from '@repositories/remote-apply';
import { cloudApiBase, passwordResetUrl } from '@sync/cloud/api-base';
import { AuthClient, listDeviceSessions, revokeDeviceSession } from '@sync/cloud/auth-client';
import { unsentAfterLeave } from '@sync/cloud/left-book';
import {
  cancelDesktopOAuth,
  OAUTH_LAUNCH_FAILED,
  OAuthLaunchError,
  oauthLaunchFailedText,
} from '@sync/cloud/oauth';
import { connectionApiBase } from '@sync/cloud/session';
import { loadSyncNotes, type SyncNotes } from '@sync/screen/held-changes';
import { confirmWaitingKey, type KeyConfirmView, loadKeyConfirm } from '@sync/screen/key-confirm';
import { type SyncBookRow, SyncScreen } from '@sync/screen/SyncScreen';
import { humanizeError } from '@ui/humanize';
import { t } from '@ui/i18n';
import { useEffect, useMemo, useState } from 'react';
import { createSettingsActions } from '../actions/settings';
import { createSyncScreenActions } from '../actions/sync';
import type { ScreenProps } from '../screens';
import { useAppState } from '../state';
import { useBookActions } from './settings-views';

const hostOf = (base: string) => {
  try {
    return new URL(base).host;
  } catch {
    return base;
  }
};

export function CloudTab({ controller }: ScreenProps) {
  const s = useAppState(controller.state, (st) => st);
  const [books, setBooks] = useState<SyncBookRow[] | null>(null);
  const [deadLetters, setDeadLetters] = useState(0);
  const [notes, setNotes] = useState<SyncNotes>({ held: null, refused: null });
  const [keys, setKeys] = useState<KeyConfirmView | null>(null);
  const store = s.store;
  const apiBase = s.cloudConnection ? connectionApiBase(s.cloudConnection) : cloudApiBase();
  const syncing = s.syncStatus.kind === 'syncing';
  const bookActions = useBookActions(controller);

  // A discovery may add or drop books: the list is read again when it ends, and after each pass
  // (one that failed too: a key that waits shows after the pass that met it).
  const reloadKey = `${s.booksVersion}:${s.lastSyncAt}:${s.discoveryActive}:${s.syncStatus.kind}`;
  useEffect(() => {
    if (!store || !reloadKey) return;
    let live = true;
    (async () => {
      const rows: SyncBookRow[] = [];
      const me = s.currentMemberId;
      for (const b of await listActiveBooks(store.db)) {
        const [state, restoredAt, owner, memberships] = await Promise.all([
          getBookSyncState(store.db, b.id),
          getBookRestoredAt(store.db, b.id),
          getBookLastOwner(store.db, b.id),
          listBookMemberships(store.db, b.id),
        ]);
        rows.push({
          id: b.id,
          name: b.name,
          kind: b.kind === 'business' ? 'business' : 'personal',
          syncEnabled: state === 'active',
          syncState: state,
          lastSyncedCloudEmail: owner.email,
          restoredFromSnapshotAt: restoredAt,
          isFamilyOwner: memberships.some((m) => m.member_id === me && m.role === 'owner'),
          bootstrapping: b.name === PLACEHOLDER_BOOK_NAME,
          shared: memberships.length > 1,
          unsentKept:
            state === 'paused_cloud_access_lost'
              ? await unsentAfterLeave(store.db, b.id, controller.state.get().cloudConnection)
              : 0,
        });
      }
      const dead = await countDeadLetters(store.db, store.book.id);
      const held = await loadSyncNotes(store.db, store.book.id, t('sync.status.waiting.unknown'));
      const waitingKeys = await loadKeyConfirm(
        store.db,
        store.book.id,
        t('sync.status.waiting.unknown'),
      ).catch(() => null);
      if (live) {
        setBooks(rows);
        setDeadLetters(dead);
        setNotes(held);
        setKeys(waitingKeys);
      }
    })().catch((e) => console.error('[quorva] sync screen books failed', e));
    return () => {
      live = false;
    };
  }, [store, reloadKey, s.currentMemberId, controller]);

  const handlers = useMemo(() => {
    const cloud = () => {
      const c = controller.cloudSync;
      if (!c) throw new Error('Облако не подключено');
      return c;
    };
    const token = async () => {
      const ready = await cloud().ensureCloudSession({});
      if (!ready) throw new Error('Облако не подключено');
      return ready.accessToken;
    };
    const sessionsTarget = () => {
      const connection = controller.state.get().cloudConnection;
      return { connection, apiBase: connectionApiBase(connection) };
    };
    return {
      cloudAuth: {
        login: (email: string, password: string) =>
          cloud().signInWithPassword(email, password, cloudApiBase()),
        register: (email: string, password: string) => cloud().register(email, password, cloudApiBase()),
        verifyEmail: (email: string, code: string) => cloud().verifyEmail(email, code, cloudApiBase()),
        resendCode: (email: string) =>
          new AuthClient({ apiBase: cloudApiBase() }).resendEmailVerification(email),
      },
      onLoginWithProvider: async (provider: 'yandex' | 'google' | 'vk') => {
        const outcome = await cloud().signInWithProvider(provider, cloudApiBase());
        if (outcome.error === OAUTH_LAUNCH_FAILED) throw new OAuthLaunchError(await oauthLaunchFailedText());
        if (outcome.kind === 'error') throw new Error(outcome.error ?? 'oauth');
      },
      onCancelProvider: () => cancelDesktopOAuth(),
      onSyncNow: () => createSyncScreenActions(controller).handleSyncNow(),
      onDisconnect: () => createSyncScreenActions(controller).handleDisconnectCloud(),
      onToggleBookSync: bookActions.handleToggleBookSync,
      onRepublishBook: bookActions.handleRepublishBook,
      onTakeBookBack: bookActions.handleTakeBookBack,
      onLeaveSharedBook: bookActions.handleLeaveSharedBook,
      onLoginAsOwner: (_bookId: string, email: string | null) => {
        void createSyncScreenActions(controller)
          .handleLoginAsOwner(email)
          .catch((e) => console.error('[quorva-cloud] sign-in as the owner failed', e));
      },
      listDevices: async () => listDeviceSessions(sessionsTarget(), await token()),
      revokeDevice: async (id: string) => revokeDeviceSession(sessionsTarget(), await token(), id),
      onRetryFailedPulls: () => void controller.cloudSync?.runSync({ manual: true }),
    };
  }, [controller, bookActions]);

  const lastError = s.syncStatus.kind === 'error' ? s.syncStatus.message : null;
  return (
    <SyncScreen
      provider={s.cloudConnection?.provider ?? null}
      connectedAt={s.cloudConnection?.connectedAt ?? null}
      cloudUserEmail={s.cloudSession?.user.email ?? s.cloudLastEmail}
      bookId={store?.book.id}
      bookName={store?.book.name ?? ''}
      apiHost={hostOf(apiBase)}
      secureConnection={apiBase.startsWith('https:')}
      forgotPasswordUrl={passwordResetUrl()}
      onOpenExternal={(url) => void createSettingsActions(controller).openExternal(url)}
      lastSyncAt={s.lastSyncAt}
      lastSyncError={lastError}
      deadLetterCount={deadLetters}
      heldChanges={notes.held}
      keyConfirm={keys}
      onConfirmKey={async (row) => {
        if (!store) return;
        await confirmWaitingKey(store.db, store.book.id, row.member, row.key);
        setKeys(
          (k) => k && { ...k, waiting: k.waiting.map((w) => (w === row ? { ...w, confirmed: true } : w)) },
        );
        void controller.cloudSync?.runSync({ manual: true });
      }}
      refusedChanges={notes.refused}
      renewedWriter={notes.renewed ?? null}
      pullError={notes.pullError ?? null}
      syncing={syncing}
      discoveryActive={s.discoveryActive}
      backupActive={s.backupActive}
      syncProgress={s.syncProgress}
      books={books}
      disconnectedNotice={s.disconnectedNotice}
      sessionExpired={s.sessionExpired}
      failedPullCount={s.failedPullCount}
      failedPullFirstError={s.failedPullFirstError}
      humanize={(error, action) =>
        error instanceof OAuthLaunchError ? error.message : humanizeError(error, { action })
      }
      {...handlers}
    />
  );
}
