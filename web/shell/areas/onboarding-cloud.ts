// The onboarding's cloud ways over the account client, book discovery and the sync engine: a
// sign-in that brings the account's books to this device.
import type { Store } from '@data/store';
import type { OnboardingAccountClient, SocialProvider } from '@onboarding/Onboarding';
import {
  emptyOnboardingResult,
  type OnboardingCloudWays,
  type OnboardingEnv,
  type OnboardingResult,
  type ProgressFn,
  thisDeviceDescriptor,
} from '@onboarding/run';
import { listAccounts } from '@repositories/accounts';
import { getBook, getBookAnyState, listActiveBooks, PLACEHOLDER_BOOK_NAME } from '@repositories/book-rows';
import { ensurePlaceholderBook, resetRediscoveredBook } from '@repositories/book-shells';
import { setBookSyncEnabled } from '@repositories/book-sync-state';
import { setCurrentBookId, setCurrentMemberId } from '@repositories/books';
import { listCategories } from '@repositories/categories';
import {
  type CloudConnection,
  type CloudSession,
  setCloudConnection,
  setCloudSession,
} from '@repositories/change-journal';
import { ensureCloudMember } from '@repositories/members';
import { addBookMembership } from '@repositories/memberships';
import type { BookRow, MembershipRole } from '@repositories/rows';
import { ensureDefaultBook, seedCurrencies, upsertThisDevice } from '@repositories/seed';
import { AuthClient, type OAuthProvider } from '@sync/cloud/auth-client';
import { applyBookNameHint, runCloudBookDiscovery } from '@sync/cloud/discovery';
import { cancelDesktopOAuth, runDesktopOAuthLogin } from '@sync/cloud/oauth';
import { QUORVA_CLOUD } from '@sync/cloud/session';
import { CloudFamilyClient } from '@sync/family/client';
import { parseInviteCode } from '@sync/family/invite-code';
import { t as translate } from '@ui/i18n';

const isMembershipRole = (role: string | null): role is MembershipRole =>
  role === 'owner' || role === 'editor' || role === 'viewer';

export function onboardingAccountClient(apiBase: string): OnboardingAccountClient {
  // This desktop's session, as the cloud tab's own sign-in names it: the devices card reads the kind.
  const client = new AuthClient({ apiBase, clientKind: 'desktop' });
  return {
    requestEmailVerification: (email, password, opts) =>
      client.requestEmailVerification(email, password, opts),
    verifyEmail: (email, code) => client.verifyEmail(email, code),
    login: (email, password) => client.login(email, password),
    async social(provider: SocialProvider) {
      const outcome = await runDesktopOAuthLogin(client, provider as OAuthProvider);
      if (outcome.kind === 'success') return { kind: 'ok', session: outcome.session };
      if (outcome.kind === 'cancelled') return { kind: 'cancelled' };
      return { kind: 'error', message: outcome.message };
    },
    cancelSocial: () => cancelDesktopOAuth(),
  };
}

/** Stores the session and its connection; the tokens go to the secret store. */
export async function storeCloudSession(
  store: Pick<Store, 'db'>,
  apiBase: string,
  session: CloudSession,
  now: number,
): Promise<CloudConnection> {
  await setCloudSession(store.db, session, now);
  const config: CloudConnection['config'] = {
    apiBase,
    accessToken: session.tokens.accessToken,
    email: session.user.email,
  };
  if (session.user.createdAt !== undefined) config.createdAt = String(session.user.createdAt);
  if (session.user.authMethod !== undefined) config.authMethod = session.user.authMethod;
  const connection: CloudConnection = { provider: QUORVA_CLOUD, config, connectedAt: now };
  await setCloudConnection(store.db, connection, now);
  return connection;
}

async function bookWithFirstAccount(store: Pick<Store, 'db'>, book: BookRow): Promise<OnboardingResult> {
  const [accounts, categories] = await Promise.all([
    listAccounts(store.db, book.id),
    listCategories(store.db, book.id),
  ]);
  return { ...emptyOnboardingResult(), book, account: accounts[0] ?? null, categories };
}

export function createOnboardingCloudWays(
  store: Store,
  appVersion: string,
  deps: { now?: () => number; discover?: typeof runCloudBookDiscovery } = {},
): OnboardingCloudWays {
  const now = deps.now ?? Date.now;
  const discover = deps.discover ?? runCloudBookDiscovery;
  const device = () => thisDeviceDescriptor(store.deviceId);
  // The sync engine comes with its own code, fetched only when a cloud way runs.
  const loadEngines = () =>
    Promise.all([import('@sync/create-engine'), import('@sync/device-key')]).then(
      ([{ createSyncEngine }, { loadDeviceSigner }]) =>
        (bookId: string, connection: CloudConnection) =>
          createSyncEngine({
            db: store.db,
            bookId,
            connection,
            deviceId: store.deviceId,
            deviceName: translate('onboarding.device.thisComputer'),
            hlc: store.hlc,
            appVersion,
            signer: loadDeviceSigner,
          }),
    );

  const ensureDefault = async (env: OnboardingEnv, discoveryFailed: boolean) => {
    const made = await ensureDefaultBook(store.db, store.ctx, device(), env.locale);
    await setCurrentBookId(store.db, made.book.id, now());
    return {
      ...emptyOnboardingResult(),
      book: made.book,
      account: made.account,
      categories: made.categories,
      bootstrapped: true,
      discoveryFailed,
    };
  };

  return {
    async runCloudLogin(env, plan, progress: ProgressFn) {
      progress({ stage: 'connect', value: 0 });
      const session = plan.session;
      await storeCloudSession(store, plan.apiBase, session, now());
      progress({ stage: 'connect', value: 1 });
      await upsertThisDevice(store.db, device());
      await seedCurrencies(store.db, store.ctx);
      progress({ stage: 'fetch', value: 0 });
      let found: Awaited<ReturnType<typeof runCloudBookDiscovery>>;
      try {
        const engineFor = await loadEngines();
        found = await discover({
          db: store.db,
          deviceId: store.deviceId,
          apiBase: plan.apiBase,
          accessToken: session.tokens.accessToken,
          buildEngine: ({ bookId, connection }) => engineFor(bookId, connection),
          onBookPullProgress: ({ pulled, total }) =>
            progress({ stage: 'fetch', value: total === 0 ? 1 : pulled / total }),
        });
      } catch (error) {
        console.error('[onboarding] cloud discovery failed', error);
        const result = await ensureDefault(env, true);
        progress({ stage: 'open', value: 1 });
        return result;
      }
      progress({ stage: 'index', value: 0 });
      let result: OnboardingResult;
      if (found.allMyBookIds.length === 0 && !found.bootstrapCleanup.deleted) {
        result = await ensureDefault(env, false);
      } else {
        const wanted = found.bootstrapCleanup.switchedCurrentBookTo ?? found.allMyBookIds[0] ?? null;
        const local = wanted ? await getBook(store.db, wanted) : null;
        const book =
          local && local.deleted_at === null ? local : ((await listActiveBooks(store.db))[0] ?? null);
        result = book ? await bookWithFirstAccount(store, book) : emptyOnboardingResult();
        if (book) await setCurrentBookId(store.db, book.id, now());
      }
      result.discoveryFailedCount = found.failedCount;
      progress({ stage: 'open', value: 1 });
      return result;
    },
    async runInvite(_env, plan, progress: ProgressFn) {
      progress({ stage: 'connect', value: 0 });
      const session = plan.session;
      const connection = await storeCloudSession(store, plan.apiBase, session, now());
      await upsertThisDevice(store.db, device());
      await seedCurrencies(store.db, store.ctx);
      progress({ stage: 'connect', value: 1 });
      const { token, ownerKeyFingerprint } = parseInviteCode(plan.inviteCode);
      const accepted = await new CloudFamilyClient({
        apiBase: plan.apiBase,
        accessToken: session.tokens.accessToken,
      }).acceptInvite(token);
      const bookId = accepted.bookId;
      if (await getBookAnyState(store.db, bookId)) {
        if (!accepted.alreadyMember) await resetRediscoveredBook(store.db, bookId, now());
      } else {
        await ensurePlaceholderBook(store.db, {
          id: bookId,
          name: PLACEHOLDER_BOOK_NAME,
          kind: 'personal',
          defaultCurrency: 'RUB',
          now: now(),
          deviceId: store.deviceId,
        });
      }
      const { rememberOwnerKeyFingerprint } = await import('@sync/create-engine');
      await rememberOwnerKeyFingerprint(store.db, bookId, ownerKeyFingerprint);
      try {
        await setBookSyncEnabled(store.db, bookId, true, now());
      } catch (error) {
        console.error('[onboarding] setBookSyncEnabled failed', error);
      }
      progress({ stage: 'fetch', value: 0 });
      const engineFor = await loadEngines();
      const pulled = await engineFor(bookId, connection).pull();
      await applyBookNameHint(store.db, bookId, pulled.manifestEntry?.manifest.book_name_hint ?? null, now());
      // The book's own memberships arrive with the pull; the invitee's own is added after them,
      // since the pull skips envelopes of actors missing from a non-empty role map.
      let invitedMember: { id: string } | null = null;
      if (!accepted.alreadyMember) {
        const member = await ensureCloudMember(
          store.db,
          { cloudUserId: session.user.id, displayName: plan.displayName },
          store.ctx(),
        );
        invitedMember = { id: member.id };
        await setCurrentMemberId(store.db, member.id, now());
        if (isMembershipRole(accepted.role)) {
          await addBookMembership(
            store.db,
            {
              bookId,
              memberId: member.id,
              role: accepted.role,
              memberHintDisplayName: plan.displayName,
              memberHintEmail: session.user.email,
            },
            store.ctx(),
          );
        }
      }
      progress({ stage: 'index', value: 1 });
      await setCurrentBookId(store.db, bookId, now());
      const book = await getBook(store.db, bookId);
      const result = book ? await bookWithFirstAccount(store, book) : emptyOnboardingResult();
      progress({ stage: 'open', value: 1 });
      return { ...result, invitedBookId: bookId, invitedMember };
    },
  };
}
