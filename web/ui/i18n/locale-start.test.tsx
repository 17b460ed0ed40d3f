// @vitest-environment happy-dom
// Its own file: the English core must not be loaded yet when the provider starts.
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { type LocaleAdapter, LocaleProvider, useTranslate } from './react';

afterEach(cleanup);

function Probe() {
  const t = useTranslate();
  return <output>{t('nav.settings')}</output>;
}

it('a language known from the first render shows its core texts once they have loaded', async () => {
  const adapter: LocaleAdapter = { load: async () => 'en', save: vi.fn(async () => {}), peek: () => 'en' };
  await act(async () => {
    render(
      <LocaleProvider adapter={adapter}>
        <Probe />
      </LocaleProvider>,
    );
  });
  await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Settings'), { timeout: 5000 });
});
