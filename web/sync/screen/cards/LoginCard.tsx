// Signing in to the cloud or opening an account; after a sign-up, the emailed code.
import { PasswordStrengthMeter, SocialLoginButtons } from '@ui/auth-widgets';
import { Alert, Button, Card, Icon, SegmentedControl, TextField, useTranslate } from '@ui/index';
import { useState } from 'react';
import type { OAuthProvider } from '../../cloud/auth-client';
import type { SyncScreenProps } from '../sync-screen-props';
import { CardHead } from './CardHead';
import { VerifyView } from './VerifyView';

const PROVIDER_ACTION: Record<OAuthProvider, string> = {
  yandex: 'error.action.login-yandex',
  google: 'error.action.login-google',
  vk: 'error.action.login-vk',
};

export function LoginCard(props: SyncScreenProps) {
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
