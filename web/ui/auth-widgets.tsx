// The two pieces the cloud sign-in forms share, the sync screen's and the onboarding's (in the kit,
// so neither screen takes the other's code): the buttons of the OAuth providers offered in the
// interface's language, and the meter under a new password.

import { type OAuthProvider, oauthProvidersForLanguage } from '@base/oauth-providers';
import { Button } from './button';
import { useLocale, useTranslate } from './i18n';
import { cx } from './layers';
import './auth-widgets.css';

export interface PasswordStrength {
  score: 0 | 1 | 2 | 3 | 4;
  tone: 'weak' | 'ok' | 'good';
  label: string;
  labelKey: string;
}

const LEVELS = [
  { tone: 'weak', label: 'Слабый пароль', key: 'weak' },
  { tone: 'weak', label: 'Слабый пароль', key: 'weak' },
  { tone: 'ok', label: 'Сойдёт', key: 'ok' },
  { tone: 'good', label: 'Хороший пароль', key: 'good' },
  { tone: 'good', label: 'Отличный пароль', key: 'excellent' },
] as const;

/** One point each: 8+ characters, 12+ characters, both letter cases, a digit and a symbol. */
export function passwordStrength(password: string): PasswordStrength {
  if (password === '')
    return { score: 0, tone: 'weak', label: 'Введите пароль', labelKey: 'auth.passwordStrength.enter' };
  const points = [
    password.length >= 8,
    password.length >= 12,
    /[a-zа-яё]/.test(password) && /[A-ZА-ЯЁ]/.test(password),
    /\d/.test(password) && /[^a-zA-Zа-яёА-ЯЁ0-9]/.test(password),
  ].filter(Boolean).length as PasswordStrength['score'];
  const level = LEVELS[points];
  return {
    score: points,
    tone: level.tone,
    label: level.label,
    labelKey: `auth.passwordStrength.${level.key}`,
  };
}

export function PasswordStrengthMeter({ password }: { password: string }) {
  const t = useTranslate();
  const s = passwordStrength(password);
  return (
    <div className={cx('auth-strength', `is-${s.tone}`)} data-testid="password-strength" data-score={s.score}>
      <div className="auth-strength-bars" aria-hidden="true">
        {[1, 2, 3, 4].map((i) => (
          <span key={i} className={cx(i <= s.score && 'is-on')} />
        ))}
      </div>
      <span className="t-small">
        {t(s.labelKey)} · {t('common.chars', { n: password.length })}
      </span>
    </div>
  );
}

const PROVIDER_LABEL: Record<OAuthProvider, string> = {
  yandex: 'auth.social.yandex',
  google: 'auth.social.google',
  vk: 'auth.social.vk',
};

export function SocialLoginButtons({
  onProvider,
  busy = false,
}: {
  onProvider(provider: OAuthProvider): void;
  busy?: boolean;
}) {
  const t = useTranslate();
  const { locale } = useLocale();
  return (
    <div className="auth-social" data-testid="social-login">
      <span className="t-small auth-muted">{t('auth.social.or')}</span>
      <div className="auth-social-row">
        {oauthProvidersForLanguage(locale).map((p) => (
          <Button
            key={p}
            variant="secondary"
            size="sm"
            disabled={busy}
            data-provider={p}
            onClick={() => onProvider(p)}
          >
            <span className={cx('auth-mark', `is-${p}`)} aria-hidden="true">
              {p === 'yandex' ? 'Я' : p === 'vk' ? 'VK' : 'G'}
            </span>
            {t(PROVIDER_LABEL[p])}
          </Button>
        ))}
      </div>
    </div>
  );
}
