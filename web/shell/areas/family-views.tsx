// The family screen over the family actions; it loads with its first use.
import type { CloudFamilyView } from '@sync/family/client';
import type { LocalMembershipInput } from '@sync/family/people';
import { useTranslate } from '@ui/i18n';
import { useEffect, useMemo, useState } from 'react';
import { createFamilyActions, type FamilyCloud, lastInviteCode } from '../actions/family';
import { loadFamilyMembers } from '../loaders/book';
import type { ScreenProps } from '../screens';
import { useAppState } from '../state';
import { lazyNamed } from './lazy';

const FamilyScreen = lazyNamed(() => import('@sync/family/FamilyScreen'), 'FamilyScreen');

export function FamilyTab({ controller, bookKind }: ScreenProps) {
  const t = useTranslate();
  const book = useAppState(controller.state, (s) => s.store?.book ?? null);
  const currentMemberId = useAppState(controller.state, (s) => s.currentMemberId);
  const pairs = useAppState(controller.state, (s) => s.familyMembers);
  const ops = useAppState(controller.state, (s) => s.operationsByMember);
  const contributions = useAppState(controller.state, (s) => s.contributionsByMember);
  const connection = useAppState(controller.state, (s) => s.cloudConnection);
  const figures = useAppState(controller.state, (s) => s.figures.family);
  const email = useAppState(controller.state, (s) => s.cloudSession?.user.email ?? null);
  const [cloudView, setCloudView] = useState<CloudFamilyView | null>(null);
  const [code, setCode] = useState<string | null>(() => (book ? lastInviteCode(book.id) : null));

  const actions = useMemo(() => {
    const cloud: FamilyCloud = {
      // The App's cloud sync owns the session: its refresh, its persistence and its loss.
      ready: async (options) => (await controller.cloudSync?.ensureCloudSession(options)) ?? null,
      syncNow: async () => controller.cloudSync?.runSync({ manual: true }),
    };
    return createFamilyActions(controller, cloud);
  }, [controller]);

  const bookId = book?.id ?? null;
  useEffect(() => {
    const store = controller.store();
    if (!store || !bookId) return;
    loadFamilyMembers(controller.loaderContext(), store).catch((e) =>
      console.error('[quorva] loadFamilyMembers failed', e),
    );
    actions.loadCloudView().then((view) => setCloudView(view ?? null));
  }, [controller, actions, bookId]);

  const members = useMemo(
    (): LocalMembershipInput[] =>
      pairs.map(({ membership, member }) => ({
        membershipId: membership.id,
        memberId: membership.member_id,
        role: membership.role,
        memberHintDisplayName: membership.member_hint_display_name,
        memberHintEmail: membership.member_hint_email,
        member: member
          ? { id: member.id, displayName: member.display_name, cloudUserId: member.cloud_user_id }
          : null,
      })),
    [pairs],
  );
  if (!book) return null;
  const reloadView = () => actions.loadCloudView().then((view) => setCloudView(view ?? null));
  return (
    <FamilyScreen
      title={t(`nav.family.${bookKind}`)}
      bookName={book.name}
      bookKind={book.kind}
      currentMemberId={currentMemberId}
      members={members}
      cloudConnected={connection !== null}
      onOpenSync={() => controller.navigateTo('cloud')}
      lastInviteCode={code}
      operationsByMember={ops}
      {...(figures === 'ready' ? {} : { figures, figuresFailedText: t('shell.figures.failed') })}
      contributionsByMember={contributions}
      cloudView={cloudView}
      cloudUserEmail={email}
      onSetSelfAsOwner={(name) => actions.setSelfAsOwner(name)}
      onCreateInvite={async (role) => {
        const made = await actions.createInvite(book.id, role);
        if (made) setCode(made);
        await reloadView();
      }}
      onRemoveMember={(id) => actions.removeMember(id)}
      onRenameLocalMember={(id, name) => actions.renameLocalMember(id, name)}
      onRenameCloudMember={(id, mail, name) => actions.renameCloudMember(id, mail, name)}
      onRemoveCloudMember={async (id) => {
        const removed = (await actions.removeCloudMember(id)) === true;
        await reloadView();
        return removed;
      }}
    />
  );
}
