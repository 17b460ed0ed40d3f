// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import { LocaleContext } from '@ui/index';
import { Suspense } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PasswordStrengthMeter, passwordStrength, SocialLoginButtons } from './auth-widgets';

afterEach(cleanup);

describe('passwordStrength', () => {
  // Points by hand: 8+ characters, 12+ characters, both cases, a digit and a symbol.
  it.each([
    ['', 0, 'weak', 'Введите пароль'],
    ['abc', 0, 'weak', 'Слабый пароль'],
    ['abcdefgh', 1, 'weak', 'Слабый пароль'],
    ['abcdefghijkl', 2, 'ok', 'Сойдёт'],
    ['Aa1!aaa', 2, 'ok', 'Сойдёт'],
    ['пароль-надёжный', 2, 'ok', 'Сойдёт'],
    ['Abcdefgh1!', 3, 'good', 'Хороший пароль'],
    ['Abcdefghij1!', 4, 'good', 'Отличный пароль'],
    ['Парольдлинный1!', 4, 'good', 'Отличный пароль'],
    ['ABCDEFGH1234', 2, 'ok', 'Сойдёт'],
  ])('%j scores %i', (password, score, tone, label) => {
    expect(passwordStrength(password)).toMatchObject({ score, tone, label });
  });

  it('the meter fills the bars up to the score and says the label and the length', async () => {
    await act(async () => {
      render(
        <Suspense fallback={null}>
          <PasswordStrengthMeter password="abcdefghijkl" />
        </Suspense>,
      );
    });
    const meter = await screen.findByTestId('password-strength', {}, { timeout: 10000 });
    expect(meter.className).toContain('is-ok');
    expect(meter.querySelectorAll('.is-on').length).toBe(2);
    expect(meter.textContent).toContain('Сойдёт');
    expect(meter.textContent).toContain('12');
  });
});

describe('SocialLoginButtons', () => {
  const show = async (locale: 'ru' | 'en') => {
    const onProvider = vi.fn();
    await act(async () => {
      render(
        <LocaleContext.Provider value={{ locale, setLocale: async () => {} }}>
          <Suspense fallback={null}>
            <SocialLoginButtons onProvider={onProvider} />
          </Suspense>
        </LocaleContext.Provider>,
      );
    });
    const row = await screen.findByTestId('social-login', {}, { timeout: 10000 });
    return [...row.querySelectorAll('button')].map((b) => b.getAttribute('data-provider'));
  };

  it('offers Yandex then VK in Russian and only Google otherwise', async () => {
    expect(await show('ru')).toEqual(['yandex', 'vk']);
    cleanup();
    expect(await show('en')).toEqual(['google']);
  });
});
