// The sync screen: connect the cloud account, watch the passes, choose the books that sync, see
// the account's devices and settle a book's paused states. It forwards actions; the root syncs.
import type { BookSyncState } from '@repositories/book-sync-state';
import { PasswordStrengthMeter, SocialLoginButtons } from '@ui/auth-widgets';
import {
  Alert,
  type AppIconName,
  Badge,
  Button,
  Card,
  cx,
  Icon,
  Modal,
  ScreenHeader,
  SegmentedControl,
  Switch,
  TextField,
  useLocaleFormat,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { type ReactNode, useEffect, useRef, useState } from 'react';
import type { DeviceSession, OAuthProvider } from '../cloud/auth-client';
import type { SyncProgress } from '../protocol';
import { KeyConfirmCard } from './cards/KeyConfirmCard';
import type { KeyConfirmView, WaitingKeyRow } from './key-confirm';
import {
  activityText,
  compactError,
  estimateAt,
  type HeldChangesView,
  maskEmail,
  nextPhase,
  type PhaseInputs,
  PROGRESS_STEPS,
  progressView,
  type RefusedChangesView,
  type RenewedWriterView,
  type StatusPhase,
  verifyDigits,
} from './sync-view';
import './sync-screen.css';

export interface SyncBookRow {
  id: string;
  name: string;
  kind: 'personal' | 'business';
  syncEnabled: boolean;
  syncState: BookSyncState;
  lastSyncedCloudEmail: string | null;
  restoredFromSnapshotAt: number | null;
  isFamilyOwner: boolean;
  bootstrapping: boolean;
  /** More than one live membership: a shared book always syncs, so its switch stays on. */
  shared?: boolean;
  /** A book the cloud refuses this account: its changes this device never sent, kept here. */
  unsentKept?: number;
}

export type RestoreSyncMode = 'overwrite' | 'pullFromCloud';

export interface CloudAuthActions {
  login(email: string, password: string): Promise<unknown>;
  register(email: string, password: string): Promise<unknown>;
  verifyEmail(email: string, code: string): Promise<unknown>;
  resendCode(email: string): Promise<unknown>;
}

export interface SyncScreenProps {
  /** The connection's provider, or null without one; only the cloud's own counts as connected. */
  provider: string | null;
  connectedAt: number | null;
  cloudUserEmail: string | null;
  /** The open book: the one whose notes (held, refused, pull error) the status card shows. */
  bookId?: string;
  bookName: string;
  /** The host of the cloud's address, shown under the provider. */
  apiHost: string;
  /** The cloud's address is https: (only then the card speaks of TLS). */
  secureConnection: boolean;
  forgotPasswordUrl: string;
  lastSyncAt: number | null;
  lastSyncError: string | null;
  deadLetterCount: number;
  /** The envelopes from the cloud that wait, and whose they are. */
  heldChanges?: HeldChangesView | null;
  /** Keys waiting for the owner's confirmation, or this device's own waiting key. */
  keyConfirm?: KeyConfirmView | null;
  onConfirmKey?: (row: WaitingKeyRow) => Promise<void>;
  /** The error the book's pull cursor keeps: the cloud's book not taken, and why. */
  pullError?: string | null;
  /** This device's changes the others did not accept, last told. */
  refusedChanges?: RefusedChangesView | null;
  /** This device writes the book under a new id: another member wrote under its old one. */
  renewedWriter?: RenewedWriterView | null;
  syncing: boolean;
  discoveryActive: boolean;
  backupActive: boolean;
  syncProgress: SyncProgress | null;
  cloudAuth: CloudAuthActions;
  onLoginWithProvider?: (provider: OAuthProvider) => Promise<unknown>;
  /** Ends a sign-in through the browser that is still waiting for its answer. */
  onCancelProvider?: () => void;
  onSyncNow(): Promise<unknown>;
  onDisconnect(): Promise<unknown>;
  books: SyncBookRow[] | null;
  onToggleBookSync(
    bookId: string,
    enabled: boolean,
    options?: { restoreMode: RestoreSyncMode },
  ): Promise<unknown>;
  onLoginAsOwner(bookId: string, email: string | null): void;
  /** The owner publishes the book as it is here, and every device resets to it. */
  /** Answers the held changes it would drop, past `consentedHeld`, instead of republishing. */
  onRepublishBook?(
    bookId: string,
    options?: { consentedHeld: number },
  ): Promise<{ held: HeldChangesView } | undefined>;
  /** After a restore on a shared book: the family's book back from the cloud, the copy kept as a backup. */
  onTakeBookBack?(bookId: string): Promise<unknown>;
  /** A member leaves a shared book on the cloud; the book stays here and syncs no more. */
  onLeaveSharedBook?(bookId: string): Promise<unknown>;
  listDevices?: () => Promise<DeviceSession[]>;
  revokeDevice?: (id: string) => Promise<unknown>;
  disconnectedNotice: boolean;
  sessionExpired: boolean;
  onOpenExternal?: (url: string) => void;
  failedPullCount: number;
  failedPullFirstError: string | null;
  onRetryFailedPulls(): void;
  humanize(error: unknown, action: string): string;
  confirm?: (text: string) => boolean;
  now?: () => number;
}

const PROVIDER_ACTION: Record<OAuthProvider, string> = {
  yandex: 'error.action.login-yandex',
  google: 'error.action.login-google',
  vk: 'error.action.login-vk',
};

export function SyncScreen(props: SyncScreenProps) {
  useNamespace('sync');
  const t = useTranslate();
  const brand = t('cloud.brand');
  const connected = props.provider === 'quorva-cloud';
  return (
    <section className="sync-screen" data-testid="sync-screen">
      <ScreenHeader title={t('sync.screen.title')} subtitle={t('sync.screen.subtitle', { brand })} />
      {connected && props.failedPullCount > 0 && !props.discoveryActive ? (
        <Alert
          tone="warn"
          actions={
            <Button size="sm" variant="secondary" onClick={props.onRetryFailedPulls}>
              {t('sync.boot.retry')}
            </Button>
          }
        >
          {t('sync.boot.failed', { count: props.failedPullCount })}{' '}
          {props.failedPullFirstError ? (
            <span title={props.failedPullFirstError}>{compactError(props.failedPullFirstError)}</span>
          ) : null}
        </Alert>
      ) : null}
      <div className="sync-columns">
        <div className="sync-col">{connected ? <StatusCard {...props} /> : <LoginCard {...props} />}</div>
        <div className="sync-col">
          {connected ? (
            <>
              <KeyConfirmCard
                view={props.keyConfirm}
                onConfirm={props.onConfirmKey}
                humanize={props.humanize}
              />
              {props.listDevices && props.revokeDevice ? <DevicesCard {...props} /> : null}
              <ScopeCard {...props} />
            </>
          ) : (
            <AsideCards />
          )}
        </div>
      </div>
    </section>
  );
}

function CardHead({
  icon,
  title,
  sub,
  right,
}: {
  icon: AppIconName;
  title: ReactNode;
  sub?: ReactNode;
  right?: ReactNode;
}) {
  return (
    <div className="sync-card-head">
      <span className="sync-icon">
        <Icon name={icon} size={20} />
      </span>
      <div className="sync-card-title">
        <span className="t-h4">{title}</span>
        {sub ? <span className="t-small sync-muted">{sub}</span> : null}
      </div>
      {right}
    </div>
  );
}

/** Day, month, year, hours and minutes in the interface's language. */
function useStamp() {
  const { formatDateTime } = useLocaleFormat();
  return (ms: number) =>
    formatDateTime(ms, {
      day: '2-digit',
      month: '2-digit',
      year: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
    });
}

// ---- login

function LoginCard(props: SyncScreenProps) {
  const t = useTranslate();
  const brand = t('cloud.brand');
  const [tab, setTab] = useState<'login' | 'register'>('login');
  const [email, setEmail] = useState(props.cloudUserEmail ?? '');
  const [password, setPassword] = useState('');
  const [confirmText, setConfirmText] = useState('');
  const [show, setShow] = useState(false);
  const [busy, setBusy] = useState(false);
  const [viaBrowser, setViaBrowser] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pendingEmail, setPendingEmail] = useState<string | null>(null);
  const [noticeClosed, setNoticeClosed] = useState(false);

  const run = async (action: string, fn: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await fn();
      return true;
    } catch (e) {
      setError(props.humanize(e, action));
      return false;
    } finally {
      setBusy(false);
    }
  };

  if (pendingEmail) {
    return (
      <Card className="sync-card">
        <VerifyView
          email={pendingEmail}
          cloudAuth={props.cloudAuth}
          humanize={props.humanize}
          onBack={() => {
            setPendingEmail(null);
            setTab('login');
          }}
          onVerified={() => {
            setPassword('');
            setConfirmText('');
          }}
        />
      </Card>
    );
  }

  const submit = async () => {
    const mail = email.trim();
    if (tab === 'login') {
      if (!mail || !password) return setError(t('sync.error.email-password-required'));
      const ok = await run(t('error.action.login-cloud', { brand }), () =>
        props.cloudAuth.login(mail, password),
      );
      if (ok) setPassword('');
      return;
    }
    if (!mail) return setError(t('sync.error.email-required'));
    if (password.length < 8) return setError(t('sync.error.password-too-short'));
    if (password !== confirmText) return setError(t('sync.error.passwords-do-not-match'));
    const ok = await run(t('error.action.register'), () => props.cloudAuth.register(mail, password));
    if (ok) setPendingEmail(mail);
  };

  const eye = (
    <button
      type="button"
      className="sync-eye"
      aria-label={t(show ? 'sync.field.password.aria.hide' : 'sync.field.password.aria.show')}
      onClick={() => setShow((v) => !v)}
    >
      <Icon name={show ? 'eyeOff' : 'eye'} size={16} />
    </button>
  );
  return (
    <Card className="sync-card" data-testid="sync-login">
      {props.disconnectedNotice && !props.sessionExpired && !noticeClosed ? (
        <Alert tone="pos" onClose={() => setNoticeClosed(true)}>
          {t('sync.notice.disconnected')}
        </Alert>
      ) : null}
      <CardHead
        icon="cloud"
        title={brand}
        sub={`${props.apiHost}${t('sync.provider.quorva-cloud.subtitle')}`}
      />
      <SegmentedControl
        full
        value={tab}
        onChange={(v) => {
          setTab(v);
          setError(null);
        }}
        options={[
          { value: 'login', label: t('sync.tabs.login') },
          { value: 'register', label: t('sync.tabs.register') },
        ]}
      />
      <form
        className="sync-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) void submit();
        }}
      >
        <TextField
          label={t('sync.field.email.label')}
          type="email"
          autoComplete="username"
          placeholder="name@example.ru"
          value={email}
          onChange={setEmail}
          disabled={busy}
        />
        <TextField
          label={t('sync.field.password.label')}
          type={show ? 'text' : 'password'}
          autoComplete={tab === 'login' ? 'current-password' : 'new-password'}
          placeholder={tab === 'register' ? t('sync.field.password.placeholder.register') : undefined}
          value={password}
          onChange={setPassword}
          disabled={busy}
          suffix={eye}
        />
        {tab === 'register' && password ? <PasswordStrengthMeter password={password} /> : null}
        {tab === 'login' ? (
          <button
            type="button"
            className="sync-link t-small"
            onClick={() =>
              props.onOpenExternal
                ? props.onOpenExternal(props.forgotPasswordUrl)
                : window.open(props.forgotPasswordUrl, '_blank', 'noopener')
            }
          >
            {t('sync.action.forgot')}
          </button>
        ) : (
          <TextField
            label={t('sync.field.confirm.label')}
            type={show ? 'text' : 'password'}
            autoComplete="new-password"
            value={confirmText}
            onChange={setConfirmText}
            disabled={busy}
          />
        )}
        {error ? (
          <div role="alert">
            <Alert tone="neg">{error}</Alert>
          </div>
        ) : null}
        <Button type="submit" full disabled={busy} data-testid="sync-submit">
          {tab === 'login'
            ? busy
              ? t('sync.action.login.loading')
              : t('sync.action.login', { brand })
            : busy
              ? t('sync.action.register.loading')
              : t('sync.action.register')}
        </Button>
        {props.onLoginWithProvider ? (
          <SocialLoginButtons
            busy={busy}
            onProvider={(p) => {
              setViaBrowser(true);
              void run(t(PROVIDER_ACTION[p]), () => props.onLoginWithProvider!(p)).finally(() =>
                setViaBrowser(false),
              );
            }}
          />
        ) : null}
        {busy && viaBrowser && props.onCancelProvider ? (
          <Button
            type="button"
            variant="ghost"
            full
            onClick={props.onCancelProvider}
            data-testid="sync-provider-cancel"
          >
            {t('sync.action.provider.cancel')}
          </Button>
        ) : null}
      </form>
    </Card>
  );
}

function VerifyView({
  email,
  cloudAuth,
  humanize,
  onBack,
  onVerified,
}: {
  email: string;
  cloudAuth: CloudAuthActions;
  humanize: SyncScreenProps['humanize'];
  onBack(): void;
  onVerified(): void;
}) {
  const t = useTranslate();
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [left, setLeft] = useState(60);
  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [left]);
  const verify = async () => {
    setBusy(true);
    setError(null);
    try {
      await cloudAuth.verifyEmail(email, code);
      onVerified();
    } catch (e) {
      setError(humanize(e, t('sync.error.action.verify-email')));
    } finally {
      setBusy(false);
    }
  };
  const resend = async () => {
    setError(null);
    setInfo(null);
    try {
      await cloudAuth.resendCode(email);
      setInfo(t('sync.verify.resend.sent'));
    } catch (e) {
      setError(humanize(e, t('sync.error.action.resend-code')));
    }
    setLeft(60);
    setCode('');
  };
  return (
    <div className="sync-form" data-testid="sync-verify">
      <button type="button" className="sync-link t-small" onClick={onBack}>
        <Icon name="chevronL" size={14} /> {t('sync.verify.back')}
      </button>
      <CardHead
        icon="mail"
        title={t('sync.verify.title')}
        sub={
          <>
            {t('sync.verify.sent-to')} <b>{maskEmail(email)}</b>
          </>
        }
      />
      <TextField
        aria-label={t('sync.verify.aria')}
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="000000"
        value={code}
        onChange={(v) => setCode(verifyDigits(v))}
        autoFocus
      />
      {error ? (
        <div role="alert">
          <Alert tone="neg">{error}</Alert>
        </div>
      ) : info ? (
        <Alert tone="info">{info}</Alert>
      ) : null}
      <Button full disabled={code.length !== 6 || busy} onClick={() => void verify()}>
        {busy ? t('sync.verify.submit.loading') : t('sync.verify.submit')}
      </Button>
      {left > 0 ? (
        <span className="t-small sync-muted">{t('sync.verify.resend.cooldown', { n: left })}</span>
      ) : (
        <button type="button" className="sync-link t-small" onClick={() => void resend()}>
          {t('sync.verify.resend.cta')}
        </button>
      )}
    </div>
  );
}

// ---- status

function StatusCard(props: SyncScreenProps) {
  const t = useTranslate();
  const stamp = useStamp();
  const inputs: PhaseInputs = {
    syncing: props.syncing,
    discoveryActive: props.discoveryActive,
    backupActive: props.backupActive,
    lastSyncError: props.lastSyncError,
  };
  const prev = useRef(inputs);
  const [phase, setPhase] = useState<StatusPhase>(() =>
    props.discoveryActive ? 'discovery' : props.backupActive ? 'backup' : props.syncing ? 'syncing' : 'idle',
  );
  const started = useRef(Date.now());
  const [estimate, setEstimate] = useState(0);
  const { syncing, discoveryActive, backupActive, lastSyncError } = props;
  useEffect(() => {
    const next = { syncing, discoveryActive, backupActive, lastSyncError };
    // Taken now: React may run the updater only at the next render, after the ref has moved on,
    // and then the change would be lost (the progress kept on screen after the pass ended).
    const from = prev.current;
    prev.current = next;
    setPhase((p) => {
      const n = nextPhase(p, from, next);
      if (n !== p) started.current = Date.now();
      return n;
    });
  }, [syncing, discoveryActive, backupActive, lastSyncError]);
  useEffect(() => {
    if (phase === 'done') {
      const timer = setTimeout(() => setPhase('idle'), 3000);
      return () => clearTimeout(timer);
    }
    if (phase === 'idle') return;
    setEstimate(0);
    const timer = setInterval(() => setEstimate(estimateAt(Date.now() - started.current)), 200);
    return () => clearInterval(timer);
  }, [phase]);

  const sub = [
    props.cloudUserEmail || t('sync.status.no-email'),
    props.connectedAt && props.connectedAt > 0
      ? t('sync.status.connected-at', { when: stamp(props.connectedAt) })
      : null,
  ]
    .filter(Boolean)
    .join(' · ');
  return (
    <Card className="sync-card" data-testid="sync-status">
      <CardHead
        icon="cloud"
        title={props.provider === 'quorva-cloud' ? t('cloud.brand') : props.provider}
        sub={sub}
        right={
          props.syncing ? (
            <Badge tone="info">{t('sync.status.syncing')}</Badge>
          ) : (
            <Badge tone="pos">{t('sync.status.connected')}</Badge>
          )
        }
      />
      {props.secureConnection ? (
        <div className="sync-row" data-testid="sync-tls">
          <Icon name="lock" size={16} />
          <span className="t-body">{t('sync.encryption.label')}</span>
          <Badge tone="pos">{t('sync.encryption.badge.enabled')}</Badge>
        </div>
      ) : null}
      {phase === 'idle' ? (
        <IdlePanel {...props} stamp={stamp} />
      ) : phase === 'done' ? (
        <div className="sync-done" data-testid="sync-done">
          <Icon name="check" size={16} />
          <span className="t-body">{t('sync.status.synced-now')}</span>
          <span className="t-small sync-muted">{t('sync.status.synced-now.tail')}</span>
          <div className="sync-bar">
            <span style={{ width: '100%' }} />
          </div>
        </div>
      ) : (
        <ProgressPanel phase={phase} report={props.syncProgress} estimate={estimate} />
      )}
    </Card>
  );
}

/** A clock-ahead wait past this is no clock a little fast: sitting it out is no remedy. */
const FAR_WAIT_MS = 30 * 24 * 3_600_000;

function IdlePanel(props: SyncScreenProps & { stamp: (ms: number) => string }) {
  const t = useTranslate();
  const owner = Boolean(
    props.onRepublishBook &&
      props.books?.some((b) => b.id === props.bookId && b.isFamilyOwner && b.syncEnabled),
  );
  const now = (props.now ?? Date.now)();
  const far = props.heldChanges?.people
    .filter((p) => p.reason === 'clock-ahead' && p.until !== null && p.until - now > FAR_WAIT_MS)
    .map((p) => p.until as number)
    .sort((a, b) => b - a)[0];
  const [busy, setBusy] = useState<'sync' | 'disconnect' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const confirm = props.confirm ?? ((text: string) => window.confirm(text));
  const name = props.bookName.trim();
  // A refused pull says why itself: the pass's own error beside it would say the same twice.
  const status =
    props.lastSyncError && !props.pullError
      ? t('sync.status.last-error', { message: props.lastSyncError })
      : props.lastSyncAt
        ? [name, props.stamp(props.lastSyncAt)].filter(Boolean).join(' · ')
        : null;
  const act = async (kind: 'sync' | 'disconnect', action: string, fn: () => Promise<unknown>) => {
    setBusy(kind);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(props.humanize(e, action));
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="sync-panel">
      {status ? (
        <p
          className={cx('t-small', props.lastSyncError && !props.pullError ? 'sync-neg' : 'sync-muted')}
          data-testid="sync-last"
        >
          {status}
        </p>
      ) : null}
      {props.pullError ? (
        <div data-testid="sync-pull-refused">
          <Alert tone="warn">
            <p>{t('sync.status.pull-refused', { message: props.pullError })}</p>
            <p>{t(owner ? 'sync.status.pull-refused.republish' : 'sync.status.pull-refused.ask-owner')}</p>
          </Alert>
        </div>
      ) : null}
      {props.deadLetterCount > 0 ? (
        <Alert tone="warn">{t('sync.status.dead-letter', { count: props.deadLetterCount })}</Alert>
      ) : null}
      {props.refusedChanges ? (
        <div data-testid="sync-refused">
          <Alert tone="warn">
            <p>
              {t('sync.status.refused', {
                changes: t('sync.status.changes', { count: props.refusedChanges.changes }),
              })}
            </p>
            <p>{t(`sync.status.refused.${props.refusedChanges.reason}`)}</p>
          </Alert>
        </div>
      ) : null}
      {props.renewedWriter ? (
        <p className="t-small sync-muted" data-testid="sync-renewed">
          {props.renewedWriter.changes > 0
            ? t('sync.status.renewed.again', {
                date: props.stamp(props.renewedWriter.at),
                changes: t('sync.status.changes', { count: props.renewedWriter.changes }),
              })
            : t('sync.status.renewed', { date: props.stamp(props.renewedWriter.at) })}
        </p>
      ) : null}
      {props.heldChanges ? (
        <div data-testid="sync-held">
          <Alert tone="warn">
            <p>
              {t('sync.status.waiting', {
                changes: t('sync.status.changes', { count: props.heldChanges.waiting }),
              })}
            </p>
            <ul className="sync-held-people">
              {props.heldChanges.people.map((p) => (
                <li key={p.name} data-held-reason={p.reason}>
                  {t(`sync.status.waiting.${p.reason}`, {
                    name: p.name,
                    changes: t('sync.status.changes', { count: p.envelopes }),
                    date: p.until === null ? '' : props.stamp(p.until),
                  })}
                </li>
              ))}
            </ul>
            {far !== undefined ? (
              <p data-testid="sync-held-far">
                {t(owner ? 'sync.status.waiting.far.republish' : 'sync.status.waiting.far.ask-owner', {
                  date: props.stamp(far),
                })}
              </p>
            ) : null}
          </Alert>
        </div>
      ) : null}
      {error ? <Alert tone="neg">{error}</Alert> : null}
      <div className="sync-actions">
        <Button
          disabled={busy !== null || props.syncing}
          onClick={() => void act('sync', t('error.action.sync'), props.onSyncNow)}
          data-testid="sync-now"
        >
          {busy === 'sync' || props.syncing ? t('sync.action.sync-now.loading') : t('sync.action.sync-now')}
        </Button>
        <Button
          variant="secondary"
          disabled={busy !== null}
          onClick={() => {
            if (confirm(t('sync.action.disconnect.confirm'))) {
              void act('disconnect', t('sync.error.action.disconnect'), props.onDisconnect);
            }
          }}
        >
          {t('sync.action.disconnect')}
        </Button>
      </div>
    </div>
  );
}

function ProgressPanel({
  phase,
  report,
  estimate,
}: {
  phase: 'discovery' | 'backup' | 'syncing';
  report: SyncProgress | null;
  estimate: number;
}) {
  const t = useTranslate();
  const { formatNumber } = useLocaleFormat();
  const view = progressView(phase, report, estimate, t, (n) => formatNumber(n));
  const at = PROGRESS_STEPS.indexOf(view.step);
  return (
    <div className="sync-panel" data-testid="sync-progress">
      <div className="sync-progress-head">
        <span className="t-body">{t(`sync.progress.phase.${view.step}.label`)}</span>
        <span className="t-small t-num">{view.counter}</span>
      </div>
      <div
        className="sync-bar"
        role="progressbar"
        aria-valuenow={view.percent}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        <span style={{ width: `${view.percent}%` }} />
      </div>
      <span className="t-small sync-muted">{view.line}</span>
      <div className="sync-steps">
        {PROGRESS_STEPS.map((s, i) => (
          <span
            key={s}
            className={cx('sync-step', i < at && 'is-done', i === at && 'is-now')}
            title={t(`sync.progress.phase.${s}.label`)}
          />
        ))}
      </div>
    </div>
  );
}

// ---- devices

const PLATFORM: Record<string, { icon: AppIconName; key: string }> = {
  desktop: { icon: 'monitor', key: 'sync.devices.platform.desktop' },
  web: { icon: 'globe', key: 'sync.devices.platform.web' },
  mobile: { icon: 'smartphone', key: 'sync.devices.platform.mobile' },
};

function DevicesCard(props: SyncScreenProps) {
  const t = useTranslate();
  const stamp = useStamp();
  const [list, setList] = useState<DeviceSession[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);
  const confirm = props.confirm ?? ((text: string) => window.confirm(text));
  const now = props.now ?? Date.now;
  const { listDevices, discoveryActive, syncing, humanize } = props;
  const load = useRef<() => void>(() => {});
  load.current = () => {
    listDevices?.().then(
      (rows) => {
        setList(rows);
        setError(null);
      },
      (e) => {
        setError(t('sync.devices.error.load', { err: humanize(e, t('sync.error.action.load-devices')) }));
        setList((l) => l ?? []);
      },
    );
  };
  useEffect(() => {
    if (!discoveryActive && !syncing) load.current();
  }, [discoveryActive, syncing]);

  const revoke = async (d: DeviceSession, label: string) => {
    if (!confirm(t('sync.devices.action.revoke.confirm', { kindLabel: label }))) return;
    setRevoking(d.id);
    setError(null);
    setList((l) => l?.filter((x) => x.id !== d.id) ?? null);
    try {
      await props.revokeDevice?.(d.id);
    } catch (e) {
      setList((l) => (l ? [...l, d] : [d]));
      setError(t('sync.devices.error.revoke', { err: humanize(e, t('sync.error.action.revoke')) }));
    } finally {
      setRevoking(null);
    }
  };
  return (
    <Card className="sync-card" data-testid="sync-devices">
      <span className="t-h4">{t('sync.devices.title')}</span>
      {list === null || discoveryActive ? (
        <>
          <span className="sync-skeleton" />
          <span className="sync-skeleton" />
        </>
      ) : (
        <>
          {error ? <Alert tone="neg">{error}</Alert> : null}
          {list.length === 0 && !error ? <Alert tone="info">{t('sync.devices.empty')}</Alert> : null}
          {list.map((d) => {
            const platform = PLATFORM[d.clientKind] ?? PLATFORM.desktop!;
            const label = t(platform.key);
            const signedIn = Date.parse(d.createdAt);
            const seen = Date.parse(d.lastSeenAt);
            const line = [
              Number.isFinite(signedIn) ? t('sync.devices.signed-in', { date: stamp(signedIn) }) : null,
              Number.isFinite(seen) && d.lastSeenAt !== d.createdAt
                ? activityText(seen, now(), t, stamp)
                : null,
            ]
              .filter(Boolean)
              .join(' · ');
            return (
              <div key={d.id} className="sync-device">
                <Icon name={platform.icon} size={18} />
                <div className="sync-card-title">
                  <span className="t-body">
                    {label} {d.current ? <Badge tone="brand">{t('sync.devices.current')}</Badge> : null}
                  </span>
                  {line ? <span className="t-small sync-muted">{line}</span> : null}
                </div>
                <Button
                  size="sm"
                  variant="ghost"
                  disabled={d.current || revoking === d.id}
                  title={t(
                    d.current
                      ? 'sync.devices.action.revoke.tooltip-disabled'
                      : 'sync.devices.action.revoke.tooltip',
                  )}
                  onClick={() => void revoke(d, label)}
                >
                  {t('sync.devices.action.revoke')}
                </Button>
              </div>
            );
          })}
          {list.length > 0 && list.every((d) => d.current) ? (
            <span className="t-small sync-muted">{t('sync.devices.empty')}</span>
          ) : null}
        </>
      )}
    </Card>
  );
}

// ---- books

function ScopeCard(props: SyncScreenProps) {
  const t = useTranslate();
  const stamp = useStamp();
  const [dialog, setDialog] = useState<SyncBookRow | null>(null);
  const [leaving, setLeaving] = useState<SyncBookRow | null>(null);
  const [republish, setRepublish] = useState<{ book: SyncBookRow; held: HeldChangesView | null } | null>(
    null,
  );
  const rows = props.books?.filter((b) => !b.bootstrapping) ?? null;
  const onRepublish = props.onRepublishBook;
  return (
    <Card className="sync-card" data-testid="sync-scope">
      <span className="t-h4">{t('sync.scope.title')}</span>
      {rows === null || props.discoveryActive ? (
        <>
          <span className="sync-skeleton" />
          <span className="sync-skeleton" />
          <span className="sync-skeleton" />
        </>
      ) : rows.length === 0 ? (
        <span className="t-body sync-muted">{t('sync.scope.empty')}</span>
      ) : (
        rows.map((b) => (
          <div key={b.id} className="sync-book" data-book={b.id}>
            <div className="sync-row">
              <Icon name={b.kind === 'business' ? 'wallet' : 'home'} size={18} />
              <span className="t-body sync-grow">{b.name}</span>
              <Switch
                checked={b.syncEnabled}
                disabled={
                  b.syncState === 'paused_cloud_access_lost' ||
                  (b.shared === true && (b.syncEnabled || b.syncState === 'paused_after_restore'))
                }
                aria-label={b.name}
                onChange={(on) => {
                  if (on && b.syncState === 'paused_after_restore') setDialog(b);
                  else void props.onToggleBookSync(b.id, on);
                }}
              />
            </div>
            {b.shared && b.syncEnabled ? (
              <span className="t-small sync-muted" data-testid="sync-shared">
                {t('sync.scope.shared')}
              </span>
            ) : null}
            {b.syncState === 'paused_cloud_access_lost' &&
            b.lastSyncedCloudEmail !== null &&
            b.lastSyncedCloudEmail === props.cloudUserEmail ? (
              // The account that synced it is signed in: it left the book, or was taken off it.
              <Alert tone="warn">
                <span data-testid="sync-left">{t('sync.leave.left', { email: b.lastSyncedCloudEmail })}</span>
                {b.unsentKept ? (
                  <p className="t-small" data-testid="sync-left-unsent">
                    {t('sync.leave.left.unsent', { count: b.unsentKept })}
                  </p>
                ) : null}
                <div className="sync-actions">
                  <Button
                    size="sm"
                    variant="secondary"
                    onClick={() => void props.onToggleBookSync(b.id, false)}
                  >
                    {t('sync.account-mismatch.action.disconnect')}
                  </Button>
                </div>
              </Alert>
            ) : b.syncState === 'paused_cloud_access_lost' ? (
              <Alert tone="warn">
                {b.lastSyncedCloudEmail
                  ? t('sync.account-mismatch.with-email', { email: b.lastSyncedCloudEmail })
                  : t('sync.account-mismatch.no-email')}
                <div className="sync-actions">
                  <Button size="sm" onClick={() => props.onLoginAsOwner(b.id, b.lastSyncedCloudEmail)}>
                    {b.lastSyncedCloudEmail
                      ? t('sync.account-mismatch.login-as', { email: b.lastSyncedCloudEmail })
                      : t('sync.account-mismatch.login-other')}
                  </Button>
                  <Button
                    size="sm"
                    variant="secondary"
                    onClick={() => void props.onToggleBookSync(b.id, false)}
                  >
                    {t('sync.account-mismatch.action.disconnect')}
                  </Button>
                </div>
              </Alert>
            ) : null}
            {b.syncState === 'paused_after_restore' ? (
              <Alert tone="warn">
                {b.restoredFromSnapshotAt
                  ? t('sync.restore.banner.with-date', { date: stamp(b.restoredFromSnapshotAt) })
                  : t('sync.restore.banner.without-date')}
                {b.shared ? (
                  <>
                    <p className="t-small" data-testid="sync-restore-shared">
                      {t('sync.restore.shared.body')}
                    </p>
                    <div className="sync-actions">
                      {onRepublish && b.isFamilyOwner ? (
                        <Button
                          size="sm"
                          variant="secondary"
                          data-testid="sync-republish"
                          disabled={props.syncing}
                          onClick={() => setRepublish({ book: b, held: null })}
                        >
                          {t('sync.republish.action')}
                        </Button>
                      ) : null}
                      {props.onTakeBookBack ? (
                        <Button
                          size="sm"
                          variant="secondary"
                          data-testid="sync-take-back"
                          disabled={props.syncing}
                          onClick={() => void props.onTakeBookBack?.(b.id)}
                        >
                          {t('sync.restore.shared.take-back')}
                        </Button>
                      ) : null}
                    </div>
                  </>
                ) : null}
              </Alert>
            ) : null}
            {props.onLeaveSharedBook && b.shared && b.syncEnabled && !b.isFamilyOwner ? (
              <div className="sync-actions">
                <Button
                  size="sm"
                  variant="secondary"
                  data-testid="sync-leave"
                  disabled={props.syncing}
                  onClick={() => setLeaving(b)}
                >
                  {t('sync.leave.action')}
                </Button>
              </div>
            ) : null}
            {onRepublish && b.isFamilyOwner && b.syncEnabled ? (
              <div className="sync-actions">
                <Button
                  size="sm"
                  variant="secondary"
                  data-testid="sync-republish"
                  disabled={props.syncing}
                  onClick={() => setRepublish({ book: b, held: null })}
                >
                  {t('sync.republish.action')}
                </Button>
              </div>
            ) : null}
          </div>
        ))
      )}
      {dialog ? (
        <Modal
          tone="destructive"
          title={t('sync.restore.confirm.title.push')}
          onClose={() => setDialog(null)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setDialog(null)}>
                {t('sync.restore.action.cancel')}
              </Button>
              <Button
                variant="destructive"
                data-testid="sync-overwrite"
                onClick={() => {
                  const book = dialog;
                  setDialog(null);
                  void props.onToggleBookSync(book.id, true, { restoreMode: 'overwrite' });
                }}
              >
                {t('sync.restore.action.push')}
              </Button>
            </>
          }
        >
          <div className="sync-dialog">
            <p className="t-body">
              {dialog.restoredFromSnapshotAt
                ? t('sync.restore.confirm.body.with-date', {
                    bookName: dialog.name,
                    date: stamp(dialog.restoredFromSnapshotAt),
                  })
                : t('sync.restore.confirm.body.without-date', { bookName: dialog.name })}
            </p>
            <p className="t-body">{t('sync.restore.confirm.body.single-user')}</p>
          </div>
        </Modal>
      ) : null}
      {leaving ? (
        <Modal
          tone="destructive"
          title={t('sync.leave.confirm.title', { bookName: leaving.name })}
          onClose={() => setLeaving(null)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setLeaving(null)}>
                {t('sync.restore.action.cancel')}
              </Button>
              <Button
                variant="destructive"
                data-testid="sync-leave-confirm"
                onClick={() => {
                  const book = leaving;
                  setLeaving(null);
                  void props.onLeaveSharedBook?.(book.id);
                }}
              >
                {t('sync.leave.confirm.action')}
              </Button>
            </>
          }
        >
          <div className="sync-dialog">
            <p className="t-body">{t('sync.leave.confirm.body')}</p>
            <p className="t-body" data-testid="sync-leave-other-devices">
              {props.cloudUserEmail
                ? t('sync.leave.confirm.other-devices', { email: props.cloudUserEmail })
                : t('sync.leave.confirm.other-devices.no-email')}
            </p>
          </div>
        </Modal>
      ) : null}
      {republish && onRepublish ? (
        <Modal
          tone="destructive"
          title={t('sync.republish.confirm.title')}
          onClose={() => setRepublish(null)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setRepublish(null)}>
                {t('sync.restore.action.cancel')}
              </Button>
              <Button
                variant="destructive"
                data-testid="sync-republish-confirm"
                onClick={() => {
                  const { book, held } = republish;
                  setRepublish(null);
                  // What the read before the write finds held comes back for a confirm of its own.
                  void onRepublish(book.id, { consentedHeld: held?.waiting ?? 0 }).then((answer) => {
                    if (answer?.held) setRepublish({ book, held: answer.held });
                  });
                }}
              >
                {republish.held
                  ? t('sync.republish.action.confirm-held')
                  : t('sync.republish.action.confirm')}
              </Button>
            </>
          }
        >
          <div className="sync-dialog">
            <p className="t-body">{t('sync.republish.confirm.body', { bookName: republish.book.name })}</p>
            {republish.held ? (
              <div data-testid="sync-republish-held">
                <p className="t-body">
                  {t('sync.republish.confirm.held', { count: republish.held.waiting })}
                </p>
                <ul className="sync-held-people">
                  {republish.held.people.map((p) => (
                    <li key={p.name}>
                      {t('sync.republish.confirm.held.person', {
                        name: p.name || t('sync.status.waiting.unknown'),
                        changes: t('sync.status.changes', { count: p.envelopes }),
                      })}
                    </li>
                  ))}
                </ul>
              </div>
            ) : null}
            <p className="t-body sync-muted">{t('sync.republish.confirm.hint')}</p>
          </div>
        </Modal>
      ) : null}
    </Card>
  );
}

function AsideCards() {
  const t = useTranslate();
  const brand = t('cloud.brand');
  const items: { icon: AppIconName; key: string }[] = [
    { icon: 'lock', key: 'secure' },
    { icon: 'sync', key: 'quick' },
    { icon: 'users', key: 'family' },
    { icon: 'check', key: 'free' },
  ];
  return (
    <>
      <Card className="sync-card">
        <CardHead icon="cloud" title={t('sync.aside.privacy.title')} />
        <p className="t-body sync-muted">{t('sync.aside.privacy.lead', { brand })}</p>
      </Card>
      <Card className="sync-card">
        <span className="t-h4">{t('sync.aside.benefits.title')}</span>
        {items.map((i) => (
          <div key={i.key} className="sync-benefit">
            <Icon name={i.icon} size={18} />
            <div className="sync-card-title">
              <span className="t-body">{t(`sync.aside.benefit.${i.key}.title`)}</span>
              <span className="t-small sync-muted">{t(`sync.aside.benefit.${i.key}.body`)}</span>
            </div>
          </div>
        ))}
      </Card>
    </>
  );
}
