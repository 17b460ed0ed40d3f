// The people of the open book: who is in it, the invitation panel, and who added what this month.
import {
  Alert,
  Avatar,
  Badge,
  Button,
  Card,
  cx,
  Icon,
  placePopover,
  ScreenHeader,
  TextField,
  useAnchoredLayer,
  useIsMobile,
  useLocaleFormat,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { type ReactNode, type RefObject, useEffect, useRef, useState } from 'react';
import type { CloudFamilyView } from './client';
import { INVITE_TTL_MS } from './invite-code';
import {
  buildContributions,
  buildInviteShareText,
  type Contribution,
  canInviteMembers,
  type FamilyPerson,
  inviteValidity,
  type LocalMembershipInput,
  mergeFamilyMembers,
  NO_NAME,
  signedRoubles,
} from './people';
import './family.css';

const PLACEHOLDER_BOOK_NAME = 'Загружаем…';

export interface FamilyScreenProps {
  title?: string;
  bookName: string;
  bookKind: string;
  currentMemberId: string | null;
  members: readonly LocalMembershipInput[];
  cloudConnected: boolean;
  onOpenSync?: () => void;
  lastInviteCode: string | null;
  inviteTtlMs?: number;
  contributionsByMember?: ReadonlyMap<string, Contribution>;
  operationsByMember?: ReadonlyMap<string, number>;
  /** The members and their counts are still read ('loading'), or could not be ('failed'). */
  figures?: 'loading' | 'failed';
  /** Said in place of the members when their read failed. */
  figuresFailedText?: string;
  onSetSelfAsOwner(name: string): Promise<unknown>;
  onCreateInvite(role: 'editor'): Promise<unknown>;
  onRemoveMember(membershipId: string): Promise<unknown>;
  onRenameLocalMember(memberId: string, name: string): Promise<unknown>;
  onRenameCloudMember(cloudUserId: string, email: string, name: string): Promise<unknown>;
  cloudView: CloudFamilyView | null;
  /** Removes the member on the cloud; true once the cloud no longer has it. */
  onRemoveCloudMember?(cloudUserId: string): Promise<boolean>;
  cloudUserEmail: string | null;
  /** The current month's name on its own, in the interface language, e.g. "декабрь". */
  monthName?: string;
  /** Asks before a removal; the window's own dialog unless a test replaces it. */
  confirm?: (text: string) => boolean;
  copyText?: (text: string) => Promise<void>;
}

export function FamilyScreen(props: FamilyScreenProps) {
  useNamespace('sync');
  const t = useTranslate();
  const narrow = useIsMobile();
  const title = props.title ?? t('sync.family.title');
  const header = (
    <ScreenHeader
      title={title}
      subtitle={
        narrow ? null : props.bookName === PLACEHOLDER_BOOK_NAME ? (
          <span className="family-skeleton" role="img" aria-label={t('sync.family.book-name-loading')} />
        ) : (
          <span className="family-book">{props.bookName}</span>
        )
      }
    />
  );
  if (!props.cloudConnected) {
    return (
      <section className="family" data-testid="family-screen">
        {header}
        <Alert tone="warn" title={t('sync.family.connect.title', { brand: t('cloud.brand') })}>
          {t('sync.family.connect.body', { brand: t('cloud.brand') })}
        </Alert>
        {props.onOpenSync ? (
          <Button className="family-wide" onClick={props.onOpenSync}>
            {t('sync.family.connect.open-sync')}
          </Button>
        ) : null}
      </section>
    );
  }
  if (!props.currentMemberId) {
    return (
      <section className="family" data-testid="family-screen">
        {header}
        <OwnerForm onSubmit={props.onSetSelfAsOwner} />
      </section>
    );
  }
  return <FamilyCards {...props} header={header} />;
}

function OwnerForm({ onSubmit }: { onSubmit: (name: string) => Promise<unknown> }) {
  const t = useTranslate();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  return (
    <form
      className="family-owner"
      onSubmit={async (e) => {
        e.preventDefault();
        const trimmed = name.trim();
        if (!trimmed || busy) return;
        setBusy(true);
        try {
          await onSubmit(trimmed);
          setName('');
        } finally {
          setBusy(false);
        }
      }}
    >
      <p className="t-body">{t('sync.family.owner.lead')}</p>
      <TextField
        label={t('sync.family.owner.name')}
        value={name}
        onChange={setName}
        autoFocus
        placeholder={t('sync.family.owner.placeholder')}
      />
      <Button type="submit" disabled={!name.trim() || busy}>
        {busy ? t('sync.family.owner.saving') : t('sync.family.owner.submit')}
      </Button>
    </form>
  );
}

function FamilyCards(props: FamilyScreenProps & { header: ReactNode }) {
  const t = useTranslate();
  const { formatMonthLong } = useLocaleFormat();
  const month = props.monthName ?? formatMonthLong(Date.now());
  const merged = mergeFamilyMembers({
    cloudMembers: props.cloudView?.members ?? [],
    localMembers: props.members,
    currentMemberId: props.currentMemberId,
    cloudUserEmail: props.cloudUserEmail,
    ...(props.operationsByMember ? { operationsByMember: props.operationsByMember } : {}),
    ...(props.contributionsByMember ? { contributionsByMember: props.contributionsByMember } : {}),
  });
  const own = props.members.find((m) => m.memberId === props.currentMemberId);
  const viewerIsOwner = merged.people.some((p) => p.isSelf && p.isOwner);
  const mayInvite = canInviteMembers(own?.role ?? null, props.cloudView, props.cloudUserEmail);
  return (
    <section className="family" data-testid="family-screen">
      {props.header}
      <Card className="family-card">
        <div className="t-label">
          {t('sync.family.members')} · {merged.people.length}
        </div>
        {props.figures ? (
          <FamilyPending figures={props.figures} text={props.figuresFailedText} />
        ) : merged.people.length === 0 ? (
          <p className="t-body family-muted">{t('sync.family.nobody')}</p>
        ) : (
          <ul className="family-people">
            {merged.people.map((p) => (
              <PersonRow key={p.key} person={p} month={month} canAct={viewerIsOwner || p.isSelf} {...props} />
            ))}
            <li className="family-seat" aria-hidden="true" />
            <li className="family-seat" aria-hidden="true" />
          </ul>
        )}
      </Card>
      <Card className="family-card">
        <div className="t-label">{t('sync.family.invite.title')}</div>
        {mayInvite ? (
          <InvitePanel {...props} />
        ) : (
          <Alert tone="info">{t('sync.family.invite.only-owner')}</Alert>
        )}
      </Card>
      {props.figures ? (
        <Card className="family-card" data-figures={props.figures}>
          <span className="t-label">
            {t('sync.family.contributions')} · {month}
          </span>
          <span
            className="family-skeleton is-block"
            aria-hidden="true"
            data-still={props.figures === 'failed' || undefined}
          />
        </Card>
      ) : (
        <ContributionsCard people={merged.people} month={month} byMember={props.contributionsByMember} />
      )}
    </section>
  );
}

function roleChip(p: FamilyPerson): string {
  if (p.isSelf) return p.isOwner ? 'sync.family.role.self-owner' : 'sync.family.role.self-member';
  return p.isOwner ? 'sync.family.role.owner' : 'sync.family.role.member';
}

function PersonRow({
  person,
  month,
  canAct,
  onRenameLocalMember,
  onRenameCloudMember,
  onRemoveMember,
  onRemoveCloudMember,
  confirm = (text) => window.confirm(text),
}: FamilyScreenProps & { person: FamilyPerson; month: string; canAct: boolean }) {
  const t = useTranslate();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(person.displayName);
  const [shownName, setShownName] = useState(person.displayName);
  const [menuOpen, setMenuOpen] = useState(false);
  const [removing, setRemoving] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  useEffect(() => setShownName(person.displayName), [person.displayName]);

  const apply = async () => {
    setEditing(false);
    const name = draft.trim();
    if (!name || name === shownName) return;
    const previous = shownName;
    setShownName(name);
    try {
      if (person.localMemberId) await onRenameLocalMember(person.localMemberId, name);
      else if (person.cloudUserId) await onRenameCloudMember(person.cloudUserId, person.email ?? '', name);
    } catch (error) {
      console.error('rename member failed', error);
      setShownName(previous);
    }
  };
  const removable =
    !person.isOwner &&
    (person.membershipId !== null || (person.cloudUserId !== null && !!onRemoveCloudMember));
  const remove = async () => {
    setMenuOpen(false);
    if (!confirm(t('sync.family.remove.confirm'))) return;
    // The cloud may take a while (its retries): the row says it is at work until it answers.
    setRemoving(true);
    try {
      // The cloud first: its member list is what lets a device push, so a member removed only
      // from the book would go on writing. While the cloud keeps the member, the book keeps it too.
      if (person.cloudUserId && !person.isSelf && onRemoveCloudMember) {
        let removed: boolean;
        try {
          removed = (await onRemoveCloudMember(person.cloudUserId)) === true;
        } catch (error) {
          console.error('[quorva-family] remove cloud member failed', error);
          removed = false;
        }
        if (!removed) return;
      }
      if (person.membershipId) await onRemoveMember(person.membershipId);
    } finally {
      setRemoving(false);
    }
  };
  const sub: string[] = [];
  const name = shownName === NO_NAME ? t('sync.family.no-name') : shownName;
  if (person.email && person.email !== shownName) sub.push(person.email);
  if (person.opsCount > 0) sub.push(t('sync.family.month-ops', { count: person.opsCount, month }));
  else if (sub.length > 0) sub.push(t('sync.family.month-ops.none', { month }));

  return (
    <li className="family-person" data-person={person.key}>
      <Avatar
        name={shownName === NO_NAME ? '?' : shownName}
        color={person.isOwner ? 'var(--brand-500)' : 'var(--accent-500)'}
      />
      <div className="family-person-text">
        {editing ? (
          <input
            className="family-rename"
            aria-label={t('sync.family.rename.label')}
            value={draft}
            // biome-ignore lint/a11y/noAutofocus: the rename was asked for this row
            autoFocus
            onChange={(e) => setDraft(e.target.value)}
            onBlur={() => void apply()}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void apply();
              if (e.key === 'Escape') {
                e.stopPropagation();
                setEditing(false);
              }
            }}
          />
        ) : (
          <span className="t-h4">{name}</span>
        )}
        {sub.length > 0 ? <span className="t-small family-muted">{sub.join(' · ')}</span> : null}
      </div>
      {editing ? (
        <Button
          size="sm"
          variant="secondary"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => void apply()}
        >
          {t('sync.family.apply')}
        </Button>
      ) : null}
      <Badge tone={person.isOwner ? 'brand' : 'neutral'}>{t(roleChip(person))}</Badge>
      {removing ? (
        <span className="t-small family-muted" data-testid="family-removing" aria-live="polite">
          {t('sync.family.removing')}
        </span>
      ) : null}
      {canAct ? (
        <div className="family-menu">
          <Button
            ref={anchor}
            size="sm"
            variant="ghost"
            disabled={removing}
            aria-label={t('sync.family.actions')}
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
          >
            <Icon name="dotsV" size={18} />
          </Button>
          {menuOpen ? (
            <ActionsMenu
              anchor={anchor}
              onClose={() => setMenuOpen(false)}
              onRename={() => {
                setMenuOpen(false);
                setDraft(shownName);
                setEditing(true);
              }}
              onRemove={removable ? () => void remove() : null}
            />
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

function ActionsMenu({
  anchor,
  onClose,
  onRename,
  onRemove,
}: {
  anchor: RefObject<HTMLButtonElement | null>;
  onClose: () => void;
  onRename: () => void;
  onRemove: (() => void) | null;
}) {
  const t = useTranslate();
  const { layerRef, style } = useAnchoredLayer({
    open: true,
    onClose,
    anchor,
    place: (a, viewport, size) => ({
      position: 'fixed',
      ...placePopover(a, viewport, size ?? { width: 180, height: 90 }),
    }),
  });
  return (
    <div ref={layerRef} className="family-menu-list" role="menu" style={style ?? { visibility: 'hidden' }}>
      <button type="button" role="menuitem" onClick={onRename}>
        {t('sync.family.rename')}
      </button>
      {onRemove ? (
        <button type="button" role="menuitem" className="family-danger" onClick={onRemove}>
          {t('sync.family.remove')}
        </button>
      ) : null}
    </div>
  );
}

function InvitePanel({
  lastInviteCode,
  inviteTtlMs = INVITE_TTL_MS,
  onCreateInvite,
  bookName,
  bookKind,
  copyText = (text) => navigator.clipboard.writeText(text),
}: FamilyScreenProps) {
  const t = useTranslate();
  const ttl = inviteValidity(inviteTtlMs);
  const validity = t(`sync.family.invite.ttl.${ttl.unit}`, { n: ttl.n });
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  const create = async () => {
    setBusy(true);
    try {
      await onCreateInvite('editor');
    } finally {
      setBusy(false);
    }
  };
  const copy = async (text: string) => {
    try {
      await copyText(text);
      setCopied(true);
    } catch {
      // A clipboard the page may not use changes nothing.
    }
  };
  return (
    <div className="family-invite">
      <p className="t-body">{t('sync.family.invite.lead')}</p>
      <div className="family-code">
        <code className={cx('t-mono', !lastInviteCode && 'family-muted')} data-testid="invite-code">
          {lastInviteCode ?? t('sync.family.invite.placeholder')}
        </code>
        <Button
          size="sm"
          variant="ghost"
          disabled={!lastInviteCode}
          onClick={() => void copy(lastInviteCode ?? '')}
        >
          {copied ? t('sync.family.invite.copied') : t('sync.family.invite.copy')}
        </Button>
      </div>
      {lastInviteCode ? (
        <div className="family-code-meta t-small">
          <span>{t('sync.family.invite.valid', { ttl: validity })}</span>
          <span className="family-divider" />
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => void create()}>
            {busy ? (
              <>
                <Icon name="sync" size={14} className="family-spin" /> {t('sync.family.invite.creating')}
              </>
            ) : (
              t('sync.family.invite.new')
            )}
          </Button>
        </div>
      ) : null}
      {lastInviteCode ? (
        <Button onClick={() => void copy(buildInviteShareText(bookName, lastInviteCode, bookKind))}>
          {copied ? t('sync.family.invite.copied') : t('sync.family.invite.copy-link')}
        </Button>
      ) : (
        <Button disabled={busy} onClick={() => void create()} data-testid="invite-create">
          {busy ? t('sync.family.invite.creating') : t('sync.family.invite.create')}
        </Button>
      )}
      <p className="t-small family-muted">{t('sync.family.invite.footnote')}</p>
    </div>
  );
}

/** The members' place while they and their counts are read: never "nobody" or a zero. */
function FamilyPending({ figures, text }: { figures: 'loading' | 'failed'; text: string | undefined }) {
  if (figures === 'failed')
    return (
      <p className="t-body family-failed" role="alert" data-figures="failed">
        {text}
      </p>
    );
  return (
    <ul className="family-people" data-figures="loading" aria-busy="true">
      {[0, 1].map((i) => (
        <li key={i} className="family-person">
          <span className="family-skeleton" aria-hidden="true" />
        </li>
      ))}
    </ul>
  );
}

function ContributionsCard({
  people,
  month,
  byMember,
}: {
  people: readonly FamilyPerson[];
  month: string;
  byMember: ReadonlyMap<string, Contribution> | undefined;
}) {
  const t = useTranslate();
  const { entries, totalMinor, totalCount } = buildContributions(people, byMember);
  const colour = (tone: string) =>
    tone === 'owner' ? 'var(--brand-500)' : tone === 'other' ? 'var(--accent-500)' : 'var(--ink-4)';
  return (
    <Card className="family-card">
      <div className="family-contrib-head">
        <span className="t-label">
          {t('sync.family.contributions')} · {month}
        </span>
        <span className="t-small">
          {t('sync.family.contributions.total')} <b className="t-num">{signedRoubles(totalMinor)}</b> ·{' '}
          {t('sync.family.operations', { count: totalCount })}
        </span>
      </div>
      {entries.length === 0 ? (
        <p className="t-body family-muted">{t('sync.family.contributions.empty')}</p>
      ) : (
        <>
          <div className="family-bar">
            {entries.map((e) => (
              <span key={e.key} style={{ flexGrow: e.share, background: colour(e.tone) }} />
            ))}
          </div>
          <div className="family-contrib">
            {entries.map((e) => (
              <div key={e.key} className="family-contrib-cell">
                <span className="family-dot" style={{ background: colour(e.tone) }} />
                <span className="t-body">
                  {e.key === 'none'
                    ? t('sync.family.no-member')
                    : e.name === NO_NAME
                      ? t('sync.family.no-name')
                      : e.name}
                </span>
                <span className="t-num">{signedRoubles(e.amountMinor)}</span>
                <span className="t-small family-muted">
                  {t('sync.family.contributions.share', { percent: e.sharePercent, count: e.count })}
                </span>
              </div>
            ))}
          </div>
        </>
      )}
    </Card>
  );
}
