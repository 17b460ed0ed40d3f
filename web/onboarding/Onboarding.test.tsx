// @vitest-environment happy-dom
import type { Store } from '@data/store';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { codeDigits, Onboarding, type OnboardingAccountClient, signInErrorText } from './Onboarding';

afterEach(cleanup);

const handle = {} as Store;
const SESSION = {
  user: { id: 'u1', email: 'anna@example.ru' },
  tokens: { accessToken: 'a', refreshToken: 'r', accessExpiresAt: 1, refreshExpiresAt: 2 },
};

async function show(accountClient: OnboardingAccountClient | null = null) {
  // Inside an async act, so React retries the view once its dictionary has loaded.
  await act(async () => {
    render(
      <Suspense fallback={null}>
        <Onboarding
          handle={handle}
          apiBase="https://api.example"
          onFinished={() => {}}
          accountClient={accountClient ? () => accountClient : null}
        />
      </Suspense>,
    );
  });
  await screen.findByText('С чего начнём?', {}, { timeout: 10000 });
}

const pick = (title: string) => fireEvent.click(screen.getByText(title));
const next = () => fireEvent.click(screen.getByTestId('onboarding-next'));
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

describe('Onboarding steps', () => {
  it('the next button names the way; a book kind leads to its details', async () => {
    await show();
    expect(screen.getByTestId('onboarding-next').textContent).toBe('Дальше');
    pick('Подключиться к своим книгам');
    expect(screen.getByTestId('onboarding-next').textContent).toBe('Перейти к подключению');
    pick('Принять приглашение');
    expect(screen.getByTestId('onboarding-next').textContent).toBe('Ввести код');
    pick('Бизнес-книга');
    next();
    expect(screen.getByText('Настроим бизнес-книгу')).toBeTruthy();
    expect(screen.getByText('Система налогообложения')).toBeTruthy();
  });

  it('"Сменить" moves the focus to the chosen currency, and a pick brings it back to "Сменить"', async () => {
    await show();
    next();
    fireEvent.click(button('Сменить'));
    expect((document.activeElement as HTMLElement).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByText(/Доллар|USD/));
    expect(document.activeElement).toBe(button('Сменить'));
  });

  it('"Создать книгу" stays disabled for a blank name, spaces included', async () => {
    await show();
    next();
    expect(button('Создать книгу').disabled).toBe(true);
    type('Название', '   ');
    expect(button('Создать книгу').disabled).toBe(true);
    type('Название', ' Семейная ');
    expect(button('Создать книгу').disabled).toBe(false);
  });

  it('connect always signs in; invite starts in sign-up and switches modes', async () => {
    await show();
    pick('Подключиться к своим книгам');
    next();
    expect(screen.getByText('Войдите в аккаунт')).toBeTruthy();
    expect(screen.queryByText('Регистрация')).toBeNull();
    fireEvent.click(screen.getByText('Назад'));
    pick('Принять приглашение');
    next();
    expect(screen.getByText('Создайте аккаунт')).toBeTruthy();
    fireEvent.click(screen.getByText('Вход'));
    expect(screen.getByText('Войдите в аккаунт')).toBeTruthy();
  });

  it('a sign-up asks for the code, which keeps six digits; five leave "Подтвердить" disabled', async () => {
    const client: OnboardingAccountClient = {
      requestEmailVerification: vi.fn(async () => ({})),
      verifyEmail: vi.fn(async () => SESSION),
      login: vi.fn(),
    };
    await show(client);
    pick('Принять приглашение');
    next();
    type('Эл. почта', ' anna@example.ru ');
    type('Пароль', 'secret');
    await act(async () => fireEvent.click(button('Отправить код')));
    expect(client.requestEmailVerification).toHaveBeenCalledWith(
      'anna@example.ru',
      'secret',
      expect.objectContaining({ honeypot: '' }),
    );
    expect(screen.getByText('Введите код из письма')).toBeTruthy();
    type('Код из письма', '12a34b5');
    expect(field('Код из письма').value).toBe('12345');
    expect(button('Подтвердить').disabled).toBe(true);
    type('Код из письма', '1234567');
    expect(field('Код из письма').value).toBe('123456');
    await act(async () => fireEvent.click(button('Подтвердить')));
    expect(client.verifyEmail).toHaveBeenCalledWith('anna@example.ru', '123456');
    expect(screen.getByText('Как вас будут видеть в книге')).toBeTruthy();
  });

  it('a new password is rated while signing up, not while signing in; the providers follow the language', async () => {
    await show({
      requestEmailVerification: vi.fn(),
      verifyEmail: vi.fn(),
      login: vi.fn(),
      social: vi.fn(async () => ({ kind: 'cancelled' as const })),
    });
    pick('Принять приглашение');
    next();
    type('Пароль', 'abcdefghijkl');
    expect(screen.getByTestId('password-strength').textContent).toContain('Сойдёт');
    const providers = [...screen.getByTestId('social-login').querySelectorAll('button')];
    expect(providers.map((b) => b.getAttribute('data-provider'))).toEqual(['yandex', 'vk']);
    fireEvent.click(screen.getByText('Вход'));
    expect(screen.queryByTestId('password-strength')).toBeNull();
  });

  it('a sign-in through the browser that never comes back can be cancelled', async () => {
    let answer: (r: { kind: 'cancelled' }) => void = () => {};
    const cancelSocial = vi.fn(() => answer({ kind: 'cancelled' }));
    await show({
      requestEmailVerification: vi.fn(),
      verifyEmail: vi.fn(),
      login: vi.fn(),
      social: vi.fn(() => new Promise<{ kind: 'cancelled' }>((r) => (answer = r))),
      cancelSocial,
    });
    pick('Подключиться к своим книгам');
    next();
    const provider = screen.getByTestId('social-login').querySelector('button')!;
    await act(async () => fireEvent.click(provider));
    expect(provider.disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByTestId('social-cancel')));
    expect(cancelSocial).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('social-wait')).toBeNull();
    expect(provider.disabled).toBe(false);
  });

  it('a failed sign-in shows its text on the login step', async () => {
    const failure = Object.assign(new Error('x'), { code: 'invalid_credentials' });
    await show({
      requestEmailVerification: vi.fn(),
      verifyEmail: vi.fn(),
      login: vi.fn(async () => Promise.reject(failure)),
    });
    pick('Подключиться к своим книгам');
    next();
    type('Эл. почта', 'a@b.c');
    type('Пароль', 'p');
    await act(async () => fireEvent.click(button('Войти')));
    expect(screen.getByText('Неверный email или пароль')).toBeTruthy();
  });
});

describe('onboarding texts', () => {
  const t = (k: string, v?: Record<string, unknown>) => (v ? `${k}:${JSON.stringify(v)}` : k);
  it.each([
    [{ code: 'invalid_credentials' }, 'onboarding.error.invalidCredentials'],
    [{ code: 'email_not_verified' }, 'onboarding.error.emailNotVerified'],
    [{ code: 'rate_limited' }, 'onboarding.error.loginCode:{"code":"rate_limited"}'],
    [new Error('Сеть недоступна'), 'Сеть недоступна'],
    [null, 'onboarding.error.loginFailed'],
  ])('sign-in failure %j reads %s', (error, text) => {
    expect(signInErrorText(error, t)).toBe(text);
  });

  it('the code keeps digits only, at most six', () => {
    expect(codeDigits('a1b2c3d4e5f6g7')).toBe('123456');
  });
});
