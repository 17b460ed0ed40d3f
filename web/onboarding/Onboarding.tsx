// The first start: a full-window flow that ends in a local book, the books of a cloud account or
// a shared book, and hands the chosen book to the root.
import type { Store } from '@data/store';
import { PasswordStrengthMeter, SocialLoginButtons } from '@ui/auth-widgets';
import {
  Alert,
  type AppIconName,
  Button,
  cx,
  Icon,
  LanguageSwitcher,
  LoadingScreen,
  Logo,
  SegmentedControl,
  TextField,
  ThemeSwitch,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import './onboarding.css';
import {
  ONBOARDING_CURRENCIES,
  type OnboardingCloudWays,
  type OnboardingCurrency,
  type OnboardingPlan,
  type OnboardingSession,
  overallProgress,
  runOnboarding,
  TAX_REGIME_CHOICES,
  type TaxRegimeChoice,
  toTaxRegime,
} from './run';

export type OnboardingPick = 'personal' | 'business' | 'connect' | 'invite';
type Step = 'choice' | 'details' | 'login' | 'invite' | 'loader';
type SignInMode = 'login' | 'register';
type SignInStage = 'creds' | 'code';
export type SocialProvider = 'yandex' | 'google' | 'vk';

export type SocialResult =
  { kind: 'ok'; session: OnboardingSession } | { kind: 'cancelled' } | { kind: 'error'; message: string };

/** The account client's part the flow uses; its errors carry the service's `code`. */
export interface OnboardingAccountClient {
  requestEmailVerification(
    email: string,
    password: string,
    opts: { startedAt: number; honeypot: string },
  ): Promise<unknown>;
  verifyEmail(email: string, code: string): Promise<OnboardingSession>;
  login(email: string, password: string): Promise<OnboardingSession>;
  /** Sign-in through the system browser; absent where no provider is offered. */
  social?(provider: SocialProvider): Promise<SocialResult>;
  /** Ends a pending sign-in through the browser: its wait answers as cancelled. */
  cancelSocial?(): void;
}

export interface OnboardingProps {
  handle: Store;
  /** The cloud's address, read when a cloud way runs (a test may point it elsewhere meanwhile). */
  apiBase: string | (() => string);
  appVersion?: string;
  onFinished(bookId: string): void;
  /** The cloud's account client and ways; null while this build has none connected. */
  accountClient?: ((apiBase: string) => OnboardingAccountClient) | null;
  cloudWays?: OnboardingCloudWays | null;
  /** The human text of a failure under an action phrase (the shell's humaniser). */
  humanize?: (error: unknown, action: string) => string;
}

const PICK_ICON: Record<OnboardingPick, AppIconName> = {
  personal: 'home',
  business: 'wallet',
  connect: 'sync',
  invite: 'qrCode',
};
const PICK_ACCENT: Partial<Record<OnboardingPick, string>> = {
  personal: 'var(--brand-500)',
  business: 'var(--cat-denim-ink)',
};
export const PROVIDER_NAMES: Record<SocialProvider, string> = {
  yandex: 'Яндекс',
  google: 'Google',
  vk: 'VK ID',
};
const FINALIZE_PHRASE = 'завершить онбординг';

/** Keeps the digits of a typed code, at most six. */
export const codeDigits = (text: string) => text.replace(/\D/g, '').slice(0, 6);

export function signInErrorText(error: unknown, t: (k: string, v?: Record<string, unknown>) => string) {
  const e = error as { code?: unknown; message?: unknown } | null;
  if (e && typeof e.code === 'string' && e.code !== '') {
    if (e.code === 'invalid_credentials') return t('onboarding.error.invalidCredentials');
    if (e.code === 'email_not_verified') return t('onboarding.error.emailNotVerified');
    return t('onboarding.error.loginCode', { code: e.code });
  }
  if (e && typeof e.message === 'string' && e.message !== '') return e.message;
  return t('onboarding.error.loginFailed');
}

const apiBaseOf = (props: OnboardingProps) =>
  typeof props.apiBase === 'function' ? props.apiBase() : props.apiBase;

export function Onboarding(props: OnboardingProps) {
  useNamespace('onboarding');
  const t = useTranslate();
  const { locale } = useLocale();
  const [step, setStep] = useState<Step>('choice');
  const [pick, setPick] = useState<OnboardingPick>('personal');
  const [name, setName] = useState('');
  const [currency, setCurrency] = useState<OnboardingCurrency>('RUB');
  const [currencyOpen, setCurrencyOpen] = useState(false);
  // The currency row swaps the "Сменить" button for the choices and back: the focus goes with it
  // instead of falling to the page.
  const currencyField = useRef<HTMLDivElement>(null);
  const currencyToggled = useRef(false);
  useEffect(() => {
    if (!currencyToggled.current) return;
    currencyToggled.current = false;
    const el = currencyField.current;
    const target = currencyOpen
      ? (el?.querySelector<HTMLElement>('.onb-option[aria-pressed="true"]') ??
        el?.querySelector<HTMLElement>('.onb-option'))
      : el?.querySelector<HTMLElement>('.onb-currency button');
    target?.focus();
  }, [currencyOpen]);
  const toggleCurrency = (open: boolean) => {
    currencyToggled.current = true;
    setCurrencyOpen(open);
  };
  const [regime, setRegime] = useState<TaxRegimeChoice>('usn6');
  const [share, setShare] = useState<'solo' | 'family'>('solo');
  const [mode, setMode] = useState<SignInMode>('login');
  const [stage, setStage] = useState<SignInStage>('creds');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [cancelSocial, setCancelSocial] = useState<(() => void) | null>(null);
  const session = useRef<OnboardingSession | null>(null);
  const [inviteCode, setInviteCode] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [finishError, setFinishError] = useState<string | null>(null);
  const [progress, setProgress] = useState(0);
  const lastAction = useRef<() => void>(() => {});

  const way: 'local' | 'connect' | 'invite' =
    pick === 'connect' ? 'connect' : pick === 'invite' ? 'invite' : 'local';
  const kind = pick === 'business' ? 'business' : 'personal';

  const finish = useCallback(
    async (plan: OnboardingPlan) => {
      setStep('loader');
      setFinishError(null);
      setProgress(0);
      try {
        const result = await runOnboarding(
          { handle: props.handle, locale },
          plan,
          (p) => setProgress(overallProgress(p)),
          props.cloudWays ?? null,
        );
        const bookId = result.book?.id ?? result.invitedBookId;
        if (plan.path === 'invite' && result.invitedMember) {
          props.handle.currentMemberId = result.invitedMember.id;
        }
        if (!bookId) {
          setFinishError(t('onboarding.error.bookUndefined'));
          return;
        }
        props.onFinished(bookId);
      } catch (error) {
        console.error('[onboarding] finalize failed', error);
        const text = props.humanize?.(error, FINALIZE_PHRASE) || t('onboarding.error.finalize');
        setFinishError(text);
        if (plan.path === 'invite') setStep('invite');
      }
    },
    [props, locale, t],
  );

  const createBook = () => {
    lastAction.current = createBook;
    void finish({
      path: 'local',
      kind,
      name: name.trim(),
      defaultCurrency: currency,
      taxRegime: kind === 'business' ? toTaxRegime(regime) : null,
    });
  };

  const afterSignIn = (s: OnboardingSession) => {
    session.current = s;
    setBusy(false);
    if (way === 'invite') {
      setStep('invite');
      return;
    }
    void finish({ path: 'cloud-login', apiBase: apiBaseOf(props), session: s });
  };

  const signIn = async () => {
    lastAction.current = () => void signIn();
    setSignInError(null);
    setBusy(true);
    try {
      const client = props.accountClient?.(apiBaseOf(props));
      if (!client) throw new Error(t('onboarding.error.loginFailed'));
      const register = way === 'invite' && mode === 'register';
      if (register && stage === 'creds') {
        await client.requestEmailVerification(email.trim(), password, {
          startedAt: Date.now() - 5000,
          honeypot: '',
        });
        setBusy(false);
        setStage('code');
        return;
      }
      const s = register
        ? await client.verifyEmail(email.trim(), code.trim())
        : await client.login(email.trim(), password);
      afterSignIn(s);
    } catch (error) {
      setBusy(false);
      if (step === 'loader') setStep('login');
      setSignInError(signInErrorText(error, t));
    }
  };

  const social = async (provider: SocialProvider) => {
    setSignInError(null);
    setBusy(true);
    const client = props.accountClient?.(apiBaseOf(props));
    // The browser may never come back (none could start): the wait can be given up.
    setCancelSocial(() => (client?.cancelSocial ? () => client.cancelSocial?.() : null));
    try {
      const result = client?.social ? await client.social(provider) : null;
      if (!result || result.kind === 'cancelled') {
        setBusy(false);
        return;
      }
      if (result.kind === 'error') {
        setBusy(false);
        setSignInError(
          t('onboarding.error.socialLoginFailed', {
            provider: provider === 'vk' ? PROVIDER_NAMES.vk : t(`onboarding.provider.${provider}`),
            message: result.message,
          }),
        );
        return;
      }
      afterSignIn(result.session);
    } catch (error) {
      setBusy(false);
      setSignInError(signInErrorText(error, t));
    } finally {
      setCancelSocial(null);
    }
  };

  const join = () => {
    lastAction.current = join;
    setFinishError(null);
    const s = session.current;
    if (!s) {
      setFinishError(t('onboarding.error.sessionExpired'));
      setStep('login');
      return;
    }
    void finish({
      path: 'invite',
      apiBase: apiBaseOf(props),
      session: s,
      inviteCode: inviteCode.trim(),
      displayName: displayName.trim(),
    });
  };

  const phase =
    step === 'loader' ? (way === 'connect' ? 'sync' : way === 'invite' ? 'invite' : 'details') : step;

  if (step === 'loader' && finishError === null) {
    return <LoadingScreen progress={progress} />;
  }

  const resetCode = () => {
    setStage('creds');
    setCode('');
    setSignInError(null);
  };

  let body: ReactNode;
  if (step === 'choice') {
    const next =
      pick === 'connect'
        ? t('onboarding.choice.next.connect')
        : pick === 'invite'
          ? t('onboarding.choice.next.invite')
          : t('onboarding.choice.next.default');
    body = (
      <>
        <div className="onb-tools">
          <ThemeSwitch label={t('onboarding.theme.toggle')} />
          <LanguageSwitcher />
        </div>
        <StepHead
          eyebrow={t('onboarding.step.welcome')}
          title={t('onboarding.choice.title')}
          subtitle={t('onboarding.choice.subtitle')}
        />
        <div className="onb-picks">
          {(['personal', 'business'] as const).map((p) => (
            <PickCard key={p} pick={p} selected={pick === p} onPick={setPick} />
          ))}
          <div className="onb-divider t-small">{t('onboarding.choice.divider')}</div>
          {(['connect', 'invite'] as const).map((p) => (
            <PickCard key={p} pick={p} selected={pick === p} onPick={setPick} />
          ))}
        </div>
        <div className="onb-actions">
          <Button
            data-testid="onboarding-next"
            onClick={() => {
              if (way === 'local') {
                setStep('details');
              } else {
                setMode(way === 'connect' ? 'login' : 'register');
                resetCode();
                setStep('login');
              }
            }}
          >
            {next}
          </Button>
        </div>
      </>
    );
  } else if (step === 'details') {
    const chosen = ONBOARDING_CURRENCIES.find((c) => c.code === currency) ?? ONBOARDING_CURRENCIES[0]!;
    body = (
      <>
        <BackLink onClick={() => setStep('choice')} />
        <StepHead eyebrow={t('onboarding.step.details')} title={t(`onboarding.details.title.${kind}`)} />
        <form
          className="onb-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (name.trim()) createBook();
          }}
        >
          <TextField
            label={t('onboarding.details.field.name')}
            value={name}
            onChange={setName}
            autoFocus
            maxLength={120}
            placeholder={t(`onboarding.pick.${kind}.placeholder`)}
            name="book-name"
          />
          <div className="onb-field" ref={currencyField}>
            <div className="t-label">{t('onboarding.details.field.currency')}</div>
            {currencyOpen ? (
              <div className="onb-options">
                {ONBOARDING_CURRENCIES.map((c) => (
                  <OptionCard
                    key={c.code}
                    selected={c.code === currency}
                    title={`${c.symbol} ${t(`onboarding.currency.${c.code}`)}`}
                    onPick={() => {
                      setCurrency(c.code);
                      toggleCurrency(false);
                    }}
                  />
                ))}
              </div>
            ) : (
              <div className="onb-currency">
                <span className="onb-currency-sign">{chosen.symbol}</span>
                <span className="t-body">{t(`onboarding.currency.${chosen.code}`)}</span>
                <Button variant="ghost" size="sm" onClick={() => toggleCurrency(true)}>
                  {t('onboarding.currency.change')}
                </Button>
              </div>
            )}
          </div>
          {kind === 'business' ? (
            <div className="onb-field">
              <div className="t-label">
                {t('onboarding.details.field.tax')}{' '}
                <span className="onb-hint">{t('onboarding.details.field.taxHint')}</span>
              </div>
              <div className="onb-options">
                {TAX_REGIME_CHOICES.map((r) => (
                  <OptionCard
                    key={r}
                    selected={r === regime}
                    title={t(`onboarding.tax.${r}.title`)}
                    detail={t(`onboarding.tax.${r}.detail`)}
                    onPick={() => setRegime(r)}
                  />
                ))}
              </div>
            </div>
          ) : (
            <div className="onb-field">
              <div className="t-label">{t('onboarding.details.field.share')}</div>
              <div className="onb-options onb-options-two">
                {(['solo', 'family'] as const).map((s) => (
                  <OptionCard
                    key={s}
                    selected={s === share}
                    title={t(`onboarding.details.share.${s}.title`)}
                    detail={t(`onboarding.details.share.${s}.detail`)}
                    onPick={() => setShare(s)}
                  />
                ))}
              </div>
            </div>
          )}
          <div className="onb-actions">
            <Button type="submit" disabled={!name.trim()} data-testid="onboarding-create">
              {t('onboarding.details.cta')}
            </Button>
          </div>
        </form>
      </>
    );
  } else if (step === 'login') {
    const register = way === 'invite' && mode === 'register';
    const codeStage = register && stage === 'code';
    const title = codeStage
      ? t('onboarding.login.title.verify')
      : register
        ? t('onboarding.login.title.signup')
        : t('onboarding.login.title.signin');
    const subtitle = codeStage
      ? t('onboarding.login.subtitle.verify', { email: email.trim() })
      : t(`onboarding.login.subtitle.${way === 'invite' ? 'invite' : 'connect'}`);
    const ready = codeStage ? code.length === 6 : email.trim() !== '' && password !== '';
    const cta = codeStage
      ? t('onboarding.login.cta.verify')
      : register
        ? t('onboarding.login.cta.signup')
        : t('onboarding.login.cta.signin');
    const client = props.accountClient?.(apiBaseOf(props));
    body = (
      <>
        <BackLink onClick={() => (codeStage ? resetCode() : setStep('choice'))} />
        <StepHead eyebrow={t('onboarding.step.account')} title={title} subtitle={subtitle} />
        {way === 'invite' && !codeStage ? (
          <SegmentedControl
            value={mode}
            onChange={(m) => {
              setMode(m);
              resetCode();
            }}
            options={[
              { value: 'login', label: t('onboarding.login.mode.login') },
              { value: 'register', label: t('onboarding.login.mode.register') },
            ]}
          />
        ) : null}
        <form
          className="onb-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (ready && !busy) void signIn();
          }}
        >
          {codeStage ? (
            <TextField
              label={t('onboarding.login.field.verifyCode')}
              value={code}
              onChange={(v) => setCode(codeDigits(v))}
              inputMode="numeric"
              autoComplete="one-time-code"
              placeholder={t('onboarding.login.verifyCode.placeholder')}
              autoFocus
            />
          ) : (
            <>
              <TextField
                label={t('onboarding.login.field.email')}
                type="email"
                value={email}
                onChange={setEmail}
                autoComplete="email"
                placeholder={t('onboarding.login.email.placeholder')}
                autoFocus
              />
              <TextField
                label={t('onboarding.login.field.password')}
                type="password"
                value={password}
                onChange={setPassword}
                autoComplete={register ? 'new-password' : 'current-password'}
                placeholder={t(`onboarding.login.password.placeholder.${register ? 'signup' : 'signin'}`)}
              />
              {register && password ? <PasswordStrengthMeter password={password} /> : null}
            </>
          )}
          {signInError ? <Alert tone="neg">{signInError}</Alert> : null}
          {!codeStage && client?.social ? (
            <SocialLoginButtons busy={busy} onProvider={(p) => void social(p)} />
          ) : null}
          {cancelSocial ? (
            <div className="onb-social-wait" data-testid="social-wait">
              <span className="t-small onb-muted">{t('onboarding.social.waiting')}</span>
              <Button variant="ghost" size="sm" onClick={cancelSocial} data-testid="social-cancel">
                {t('onboarding.social.cancel')}
              </Button>
            </div>
          ) : null}
          <p className="t-small onb-footnote">
            {t(`onboarding.login.footnote.${way === 'invite' ? 'invite' : 'connect'}`)}
          </p>
          <div className="onb-actions">
            <Button type="submit" disabled={!ready || busy}>
              {cta}
            </Button>
          </div>
        </form>
      </>
    );
  } else if (step === 'invite') {
    body = (
      <>
        <BackLink onClick={() => setStep('login')} />
        <StepHead
          eyebrow={t('onboarding.step.invite')}
          title={t('onboarding.invite.title')}
          subtitle={t('onboarding.invite.subtitle')}
        />
        <form
          className="onb-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (inviteCode.trim() && displayName.trim()) join();
          }}
        >
          <TextField
            label={t('onboarding.invite.code.label')}
            value={inviteCode}
            onChange={setInviteCode}
            inputClassName="t-mono"
            autoComplete="off"
            verbatim
            placeholder={t('onboarding.invite.code.placeholder')}
            hint={t('onboarding.invite.code.hint')}
            autoFocus
          />
          <TextField
            label={t('onboarding.invite.displayName.label')}
            value={displayName}
            onChange={setDisplayName}
            placeholder={t('onboarding.invite.displayName.placeholder')}
            hint={t('onboarding.invite.displayName.hint')}
          />
          {finishError ? <Alert tone="neg">{finishError}</Alert> : null}
          <div className="onb-actions">
            <Button type="submit" disabled={!inviteCode.trim() || !displayName.trim()}>
              {t('onboarding.invite.cta')}
            </Button>
          </div>
        </form>
      </>
    );
  } else {
    body = (
      <>
        <StepHead
          eyebrow={t('onboarding.step.connecting')}
          title={t('onboarding.finalize.title')}
          subtitle={t('onboarding.finalize.subtitle')}
        />
        <Alert tone="neg">{finishError}</Alert>
        <div className="onb-actions">
          <Button
            variant="secondary"
            onClick={() => {
              setFinishError(null);
              setStep(way === 'local' ? 'details' : 'login');
            }}
          >
            {t('onboarding.finalize.back')}
          </Button>
          <Button onClick={() => lastAction.current()}>{t('onboarding.finalize.retry')}</Button>
        </div>
      </>
    );
  }

  return (
    <div className="onb" data-testid="onboarding" data-step={step}>
      <aside className="onb-brand">
        <Logo size={30} />
        <p className="onb-caption">
          {t(`onboarding.brand.caption.${phase}`)
            .split('\n')
            .map((line) => (
              <span key={line}>{line}</span>
            ))}
        </p>
        <p className="t-small onb-privacy">
          <Icon name="shield" size={16} />
          {t('onboarding.brand.privacy')}
        </p>
      </aside>
      <main className="onb-main">
        <div className="onb-step">{body}</div>
      </main>
    </div>
  );
}

function StepHead({ eyebrow, title, subtitle }: { eyebrow: string; title: string; subtitle?: string }) {
  return (
    <header className="onb-head">
      <div className="t-label onb-eyebrow">{eyebrow}</div>
      <h1 className="t-h1">{title}</h1>
      {subtitle ? <p className="t-body onb-subtitle">{subtitle}</p> : null}
    </header>
  );
}

function BackLink({ onClick }: { onClick: () => void }) {
  const t = useTranslate();
  return (
    <button type="button" className="onb-back t-small" onClick={onClick}>
      <Icon name="chevronL" size={16} />
      {t('onboarding.back')}
    </button>
  );
}

function PickCard({
  pick,
  selected,
  onPick,
}: {
  pick: OnboardingPick;
  selected: boolean;
  onPick: (p: OnboardingPick) => void;
}) {
  const t = useTranslate();
  const accent = PICK_ACCENT[pick];
  return (
    <button
      type="button"
      aria-pressed={selected}
      data-pick={pick}
      className={cx('onb-pick', selected && 'is-selected')}
      onClick={() => onPick(pick)}
    >
      <span className="onb-pick-icon" style={accent ? { color: accent } : undefined}>
        <Icon name={PICK_ICON[pick]} size={22} />
      </span>
      <span className="onb-pick-text">
        <span className="t-h4">{t(`onboarding.pick.${pick}.title`)}</span>
        <span className="t-small onb-muted">{t(`onboarding.pick.${pick}.description`)}</span>
      </span>
      <span className="onb-radio" aria-hidden="true" />
    </button>
  );
}

function OptionCard({
  selected,
  title,
  detail,
  onPick,
}: {
  selected: boolean;
  title: string;
  detail?: string;
  onPick: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      className={cx('onb-option', selected && 'is-selected')}
      onClick={onPick}
    >
      <span className="t-body">{title}</span>
      {detail ? <span className="t-small onb-muted">{detail}</span> : null}
    </button>
  );
}
