// @vitest-environment happy-dom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { LocaleProvider } from '@ui/i18n/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RecurrenceEditor } from './RecurrenceEditor';
import { presetSchedule } from './recurrence-schedule';

afterEach(cleanup);

const adapter = (stored: string) => ({
  load: vi.fn(async () => stored),
  save: vi.fn(async () => {}),
  peek: () => stored,
});

describe('the repeat preview', () => {
  // 17 December 2026, noon UTC: a monthly rule's next days are the 17th of the next months.
  const anchor = Date.UTC(2026, 11, 17, 12);
  it.each([
    ['ru', /17 января · 17 февраля · 17 марта/],
    ['en', /January 17 · February 17 · March 17/],
  ])('names the next days in %s', async (locale, next) => {
    await loadNamespace(locale, 'transaction');
    render(
      <LocaleProvider adapter={adapter(locale)}>
        <RecurrenceEditor value={presetSchedule('monthly', anchor)} onChange={vi.fn()} anchorMs={anchor} />
      </LocaleProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('recurrence-editor').textContent).toMatch(next), {
      timeout: 5000,
    });
    if (locale === 'en') expect(screen.getByTestId('recurrence-editor').textContent).not.toMatch(/[а-я]{3}/);
  });
});
