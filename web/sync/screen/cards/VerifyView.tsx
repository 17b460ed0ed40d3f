// The code the cloud emailed after a sign-up, and sending it again after a minute.
import { Alert, Button, Icon, TextField, useTranslate } from '@ui/index';
import { useEffect, useState } from 'react';
import type { CloudAuthActions, SyncScreenProps } from '../sync-screen-props';
import { maskEmail, verifyDigits } from '../sync-view';
import { CardHead } from './CardHead';

export function VerifyView({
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
