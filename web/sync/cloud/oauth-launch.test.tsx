// @vitest-environment happy-dom
// A sign-in whose browser cannot start, through the headless host and an xdg-open that fails as
// Debian's does without a named desktop: the form left "Connecting" only after five minutes.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Store } from '@data/store';
import { headlessHost, stopHeadlessHost } from '@host/testing';
import { Onboarding } from '@onboarding/Onboarding';
import { onboardingAccountClient } from '@shell/areas/onboarding-cloud';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { afterAll, afterEach, expect, it, vi } from 'vitest';

const bin = mkdtempSync(join(tmpdir(), 'oauth-launch-'));
writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\necho "Permission denied" >&2\nexit 4\n');
chmodSync(join(bin, 'xdg-open'), 0o755);

afterEach(cleanup);
afterAll(async () => {
  await stopHeadlessHost();
  rmSync(bin, { recursive: true, force: true });
});

it('a browser that cannot start ends the sign-in at once with a message that says what to do', async () => {
  headlessHost({ env: { PATH: `${bin}:${process.env.PATH}` } });
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const client = onboardingAccountClient('https://api.example');
  await act(async () => {
    render(
      <Suspense fallback={null}>
        <Onboarding
          handle={{} as Store}
          apiBase="https://api.example"
          onFinished={() => {}}
          accountClient={() => client}
        />
      </Suspense>,
    );
  });
  await screen.findByText('С чего начнём?', {}, { timeout: 10000 });
  fireEvent.click(screen.getByText('Подключиться к своим книгам'));
  fireEvent.click(screen.getByTestId('onboarding-next'));
  const provider = screen.getByTestId('social-login').querySelector('button') as HTMLButtonElement;
  await act(async () => fireEvent.click(provider));
  await screen.findByText(
    'Не удалось войти через Яндекс: Не удалось открыть браузер для входа. Войдите по почте и паролю или попробуйте снова, когда браузер сможет запуститься.',
    {},
    { timeout: 10000 },
  );
  expect(screen.queryByTestId('social-wait')).toBeNull();
  expect(provider.disabled).toBe(false);
  // The host's own words stay in the log.
  expect(warn.mock.calls.flat().join(' ')).toContain('xdg-open failed: it exited with status 4');
  warn.mockRestore();
});
