// @vitest-environment happy-dom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { LocaleProvider } from '@ui/i18n/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AttachmentsPicker } from './AttachmentsPicker';

afterEach(cleanup);

const adapter = (stored: string) => ({
  load: vi.fn(async () => stored),
  save: vi.fn(async () => {}),
  peek: () => stored,
});

describe('the attachment list', () => {
  const items = [
    { id: 'a', kind: 'image', displayName: 'check.png', byteSize: 1536, availableLocally: true },
    { id: 'b', kind: 'pdf', displayName: 'act.pdf', byteSize: 27_443, availableLocally: false },
  ];
  it.each([
    ['ru', ['Документы · 2', 'Изображение · 1,5 КБ', 'PDF · 26,8 КБ · нет на этом устройстве']],
    ['en', ['Documents · 2', 'Image · 1.5 KB', 'PDF · 26.8 KB · not on this device']],
  ])('reads in %s, its sizes and their words in the same language', async (locale, texts) => {
    await loadNamespace(locale, 'transaction');
    render(
      <LocaleProvider adapter={adapter(locale)}>
        <AttachmentsPicker items={items} onPick={vi.fn()} onRemove={vi.fn()} onPreview={vi.fn()} />
      </LocaleProvider>,
    );
    await waitFor(
      () => {
        const text = screen.getByTestId('attachments').textContent ?? '';
        for (const t of texts) expect(text).toContain(t);
      },
      { timeout: 5000 },
    );
    if (locale === 'en') expect(screen.getByTestId('attachments').textContent).not.toMatch(/[а-яё]/i);
  });
});
