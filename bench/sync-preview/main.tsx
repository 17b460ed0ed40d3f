// ?screen=family|family-connect|sync-login|sync-register|sync-status|sync-progress|sync-refused
// &theme=dark&lang=en: the
// family and sync screens over fixed data. Nothing is stored; no host or cloud needed.
import '@ui/styles.css';
import { FamilyScreen } from '@sync/family/FamilyScreen';
import { SyncScreen, type SyncScreenProps } from '@sync/screen/SyncScreen';
import {
  type LocaleAdapter,
  LocaleProvider,
  MinimalLoader,
  type ThemeAdapter,
  ThemeProvider,
} from '@ui/index';
import { Suspense } from 'react';
import { createRoot } from 'react-dom/client';

const params = new URLSearchParams(location.search);
const theme = params.get('theme') === 'dark' ? 'dark' : 'light';
const screen = params.get('screen') ?? 'family';
const NOW = Date.now();
const MINUTE = 60_000;

const themeAdapter: ThemeAdapter = {
  load: async () => theme,
  save: async () => {},
  watchSystem: () => () => {},
  getSystem: () => theme,
};
const localeAdapter: LocaleAdapter = {
  load: async () => params.get('lang') ?? 'ru',
  save: async () => {},
  peek: () => params.get('lang') ?? 'ru',
};
const noop = () => {};
const later = async () => {};

const members = [
  {
    membershipId: 's1',
    memberId: 'm1',
    role: 'owner',
    memberHintDisplayName: null,
    memberHintEmail: null,
    member: { id: 'm1', displayName: 'Анна', cloudUserId: 'u1' },
  },
  {
    membershipId: 's2',
    memberId: 'm2',
    role: 'editor',
    memberHintDisplayName: null,
    memberHintEmail: 'boris@example.ru',
    member: { id: 'm2', displayName: 'Борис', cloudUserId: 'u2' },
  },
];

function Family({ connected = true }: { connected?: boolean }) {
  return (
    <FamilyScreen
      bookName="Семья Ивановых"
      bookKind="personal"
      currentMemberId="m1"
      members={members}
      cloudConnected={connected}
      onOpenSync={noop}
      lastInviteCode="QRVLX3-ukLw2ZmOWSHUpdPxYwTUMCXP2DZfaQ3n"
      inviteTtlMs={86_400_000}
      onSetSelfAsOwner={later}
      onCreateInvite={later}
      onRemoveMember={later}
      onRenameLocalMember={later}
      onRenameCloudMember={later}
      cloudView={{
        members: [
          { userId: 'u1', email: 'anna@example.ru', role: 'owner' },
          { userId: 'u2', email: 'boris@example.ru', role: 'editor' },
        ],
      }}
      cloudUserEmail="anna@example.ru"
      operationsByMember={
        new Map([
          ['m1', 12],
          ['m2', 5],
        ])
      }
      contributionsByMember={
        new Map([
          ['m1', { count: 12, incomeMinor: 12_000_000, expenseMinor: -4_530_000 }],
          ['m2', { count: 5, incomeMinor: 0, expenseMinor: -1_250_000 }],
          ['gone', { count: 2, incomeMinor: 0, expenseMinor: -80_000 }],
        ])
      }
    />
  );
}

const books: SyncScreenProps['books'] = [
  {
    id: 'b1',
    name: 'Семья Ивановых',
    kind: 'personal',
    syncEnabled: true,
    syncState: 'active',
    lastSyncedCloudEmail: 'anna@example.ru',
    restoredFromSnapshotAt: null,
    isFamilyOwner: true,
    bootstrapping: false,
  },
  {
    id: 'b2',
    name: 'ИП Иванова',
    kind: 'business',
    syncEnabled: false,
    syncState: 'paused_after_restore',
    lastSyncedCloudEmail: 'anna@example.ru',
    restoredFromSnapshotAt: NOW - 90 * MINUTE,
    isFamilyOwner: true,
    bootstrapping: false,
  },
  {
    id: 'b3',
    name: 'Дача',
    kind: 'personal',
    syncEnabled: false,
    syncState: 'paused_cloud_access_lost',
    lastSyncedCloudEmail: 'boris@example.ru',
    restoredFromSnapshotAt: null,
    isFamilyOwner: false,
    bootstrapping: false,
  },
];

function Sync({
  connected,
  progress,
  error = null,
}: {
  connected: boolean;
  progress?: boolean;
  error?: string | null;
}) {
  const iso = (ms: number) => new Date(ms).toISOString();
  return (
    <SyncScreen
      provider={connected ? 'quorva-cloud' : null}
      connectedAt={connected ? NOW - 3 * 24 * 60 * MINUTE : null}
      cloudUserEmail="anna@example.ru"
      bookName="Семья Ивановых"
      apiHost="api.quorva.example"
      secureConnection
      forgotPasswordUrl="https://quorva.example/forgot"
      lastSyncAt={NOW - 2 * MINUTE}
      lastSyncError={error}
      deadLetterCount={connected ? 2 : 0}
      syncing={progress === true}
      discoveryActive={false}
      backupActive={false}
      syncProgress={
        progress
          ? {
              stage: 'pull-apply',
              current: 2,
              total: 4,
              detail: { phase: 'insert', current: 50, total: 200 },
            }
          : null
      }
      cloudAuth={{ login: later, register: later, verifyEmail: later, resendCode: later }}
      onLoginWithProvider={later}
      onDisconnect={later}
      onSyncNow={later}
      books={books}
      onToggleBookSync={later}
      onLoginAsOwner={noop}
      listDevices={async () => [
        {
          id: 'd1',
          clientKind: 'desktop',
          clientLabel: 'desktop',
          createdAt: iso(NOW - 3 * 24 * 60 * MINUTE),
          lastSeenAt: iso(NOW),
          current: true,
        },
        {
          id: 'd2',
          clientKind: 'mobile',
          clientLabel: 'mobile',
          createdAt: iso(NOW - 40 * 24 * 60 * MINUTE),
          lastSeenAt: iso(NOW - 90 * MINUTE),
          current: false,
        },
      ]}
      revokeDevice={later}
      disconnectedNotice={!connected}
      sessionExpired={false}
      failedPullCount={connected ? 1 : 0}
      failedPullFirstError="Нет доступа к книге в облаке (403)"
      onRetryFailedPulls={noop}
      humanize={(_e, action) => `Не удалось ${action}`}
    />
  );
}

function Screen() {
  switch (screen) {
    case 'family-connect':
      return <Family connected={false} />;
    case 'sync-login':
    case 'sync-register':
      return <Sync connected={false} />;
    case 'sync-refused':
      return (
        <Sync connected error="Облако не приняло книгу «Дача»: у этого аккаунта больше нет к ней доступа." />
      );
    case 'sync-status':
      return <Sync connected />;
    case 'sync-progress':
      return <Sync connected progress />;
    default:
      return <Family />;
  }
}

const root = document.getElementById('root');
if (!root) throw new Error('no root');
createRoot(root).render(
  <ThemeProvider adapter={themeAdapter}>
    <LocaleProvider adapter={localeAdapter}>
      <Suspense fallback={<MinimalLoader />}>
        <div className="app-shell" style={{ display: 'block' }}>
          <main className="main">
            <Screen />
          </main>
        </div>
      </Suspense>
    </LocaleProvider>
  </ThemeProvider>,
);
