// The members of the open book: the owner's own member, invitations, renames and removals, on the
// handler convention; the cloud's list of members beside the book's own memberships.
import type { ReadyStore } from '@data/store';
import { setCurrentMemberId } from '@repositories/books';
import {
  createMember,
  ensureCloudMember,
  findMemberByCloudUserId,
  renameMember,
} from '@repositories/members';
import { addBookMembership, removeBookMembership } from '@repositories/memberships';
import { AuthApiError } from '@sync/cloud/auth-client';
import {
  type CloudReady,
  connectionApiBase,
  type EnsureOptions,
  QUORVA_CLOUD,
  withCloudAccessToken,
} from '@sync/cloud/session';
import { ownKeyFingerprintAsOwner } from '@sync/create-engine';
import { loadDeviceSigner } from '@sync/device-key';
import { CloudFamilyClient, type CloudFamilyView } from '@sync/family/client';
import { formatInviteCode } from '@sync/family/invite-code';
import { t } from '@ui/i18n';
import { loadFamilyMembers } from '../loaders/book';
import type { AppStore } from '../state';
import { type ActionHost, defineActions } from './convention';

export const onlyOpenBookText = () => t('actions.only-open-book');
export const noCloudText = () => t('actions.cloud-required');
export const sessionGoneText = () => t('actions.session-gone');

export interface FamilyHost extends ActionHost {
  readonly state: AppStore;
  loaderContext(): import('../loaders/book').LoaderContext;
}

/** What the family handlers ask of the cloud: a fresh token, and a sync pass of the open book. */
export interface FamilyCloud {
  ready(options: EnsureOptions): Promise<CloudReady | null>;
  syncNow(): Promise<unknown>;
}

/** The last code made per book in this run of the application. */
const lastCodes = new Map<string, string>();
const pendingInviteMember = new Map<string, string>();
export const lastInviteCode = (bookId: string) => lastCodes.get(bookId) ?? null;

/** "Редактор", then "Редактор 2", … by how many members already carry the word. */
export function invitedMemberName(role: string, existing: readonly (string | null)[]): string {
  const word = role === 'editor' ? 'Редактор' : 'Наблюдатель';
  const k = existing.filter((n) => n?.startsWith(word)).length;
  return k === 0 ? word : `${word} ${k + 1}`;
}

function connected(host: FamilyHost) {
  const s = host.state.get();
  return s.cloudConnection?.provider === QUORVA_CLOUD && !!s.cloudConnection.config.accessToken;
}

function familyClient(host: FamilyHost, token: string) {
  return new CloudFamilyClient({
    apiBase: connectionApiBase(host.state.get().cloudConnection),
    accessToken: token,
  });
}

export function createFamilyActions(host: FamilyHost, cloud: FamilyCloud) {
  const reloadMembers = async (h: ActionHost) => {
    const store = h.store();
    if (store) await loadFamilyMembers(host.loaderContext(), store);
  };
  const sessionEmail = () => host.state.get().cloudSession?.user.email ?? null;

  const becomeMember = async (store: ReadyStore, memberId: string) => {
    await setCurrentMemberId(store.db, memberId, Date.now());
    store.currentMemberId = memberId;
    host.state.set({ currentMemberId: memberId });
  };

  const invite = async (store: ReadyStore, role: 'editor' | 'viewer') => {
    if (!connected(host)) throw new Error(noCloudText());
    const first = await cloud.ready({});
    if (!first) throw new Error(sessionGoneText());
    const bookId = store.book.id;
    const pending = pendingInviteMember.get(bookId);
    if (pending) {
      await removeBookMembership(store.db, pending, store.ctx()).catch(() => {});
      pendingInviteMember.delete(bookId);
    }
    const names = host.state.get().familyMembers.map((p) => p.member?.display_name ?? null);
    const displayName = invitedMemberName(role, names);
    const member = await createMember(store.db, { displayName }, store.ctx());
    const membership = await addBookMembership(
      store.db,
      { bookId, memberId: member.id, role, memberHintDisplayName: displayName },
      store.ctx(),
    );
    pendingInviteMember.set(bookId, membership.id);
    await reloadMembers(host);
    const ask = () =>
      withCloudAccessToken(cloud.ready, (token) => familyClient(host, token).createInvite(bookId, { role }));
    let answer: { token: string };
    try {
      answer = await ask();
    } catch (error) {
      if (!(error instanceof AuthApiError && error.status === 403 && error.code === 'forbidden')) throw error;
      console.info('[quorva-family] createInvite вернул forbidden — пытаемся sync, чтобы registerBook');
      await cloud.syncNow();
      answer = await ask();
    }
    const fingerprint = await ownKeyFingerprintAsOwner(store.db, bookId, await loadDeviceSigner());
    const code = formatInviteCode(answer.token, fingerprint);
    lastCodes.set(bookId, code);
    return code;
  };

  return defineActions(host, {
    setSelfAsOwner: {
      phrase: 'actions.phrase.assign-owner',
      run: async (store, name: string) => {
        const member = await createMember(store.db, { displayName: name }, store.ctx());
        await becomeMember(store, member.id);
        await addBookMembership(
          store.db,
          {
            bookId: store.book.id,
            memberId: member.id,
            role: 'owner',
            memberHintDisplayName: name,
            memberHintEmail: sessionEmail(),
          },
          store.ctx(),
        );
      },
      reload: reloadMembers,
      change: true,
    },
    createInvite: {
      phrase: 'actions.phrase.create-invite',
      run: async (store, bookId: string, role: 'editor' | 'viewer' = 'editor') => {
        if (bookId !== store.book.id) throw new Error(onlyOpenBookText());
        return invite(store, role);
      },
      change: true,
    },
    removeMember: {
      phrase: 'actions.phrase.remove-member',
      run: (store, membershipId: string) => removeBookMembership(store.db, membershipId, store.ctx()),
      reload: reloadMembers,
      change: true,
    },
    renameLocalMember: {
      phrase: 'actions.phrase.rename-member',
      run: (store, memberId: string, name: string) => renameMember(store.db, memberId, name, store.ctx()),
      reload: reloadMembers,
      change: true,
    },
    renameCloudMember: {
      phrase: 'actions.phrase.rename-member',
      run: async (store, cloudUserId: string, _email: string, name: string) => {
        const found = await findMemberByCloudUserId(store.db, cloudUserId);
        if (found) return renameMember(store.db, found.id, name, store.ctx());
        // Under the account's user id: the id the service lists the member by.
        const member = await ensureCloudMember(store.db, { cloudUserId, displayName: name }, store.ctx());
        await addBookMembership(
          store.db,
          { bookId: store.book.id, memberId: member.id, role: 'editor' },
          store.ctx(),
        );
      },
      reload: reloadMembers,
      change: true,
    },
    removeCloudMember: {
      phrase: 'actions.phrase.remove-member',
      // True once the cloud no longer lists the member; one it had already dropped counts.
      run: async (store, userId: string): Promise<boolean> => {
        try {
          await withCloudAccessToken(cloud.ready, (token) =>
            familyClient(host, token).removeMember(store.book.id, userId),
          );
        } catch (error) {
          if (!(error instanceof AuthApiError && error.status === 404)) throw error;
        }
        return true;
      },
    },
    loadCloudView: {
      phrase: 'actions.phrase.load-members',
      run: async (store): Promise<CloudFamilyView | null> => {
        if (!connected(host)) return null;
        try {
          return await withCloudAccessToken(cloud.ready, (token) =>
            familyClient(host, token).listMembers(store.book.id),
          );
        } catch {
          return null;
        }
      },
    },
  });
}
