// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settingsProps, showSettings } from '../settings/testing';
import { AboutPanels, type AboutPanelsProps } from './AboutPanels';
import { FEEDBACK_ERROR_CODES, type FeedbackError } from './constants';
import type { FeedbackResult } from './feedback';
import type { UpdateStatus } from './status';
import { formatPubDate } from './UpdaterPanel';

afterEach(cleanup);
// No changelog on this server: the notes come from the check result.
beforeEach(() => {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('missing', { status: 404 })),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
});

type Panels = Omit<AboutPanelsProps, 'version' | 'versionWithChannel'>;
const props = (over: Panels = {}): Panels => ({
  onCheckForUpdate: vi.fn(),
  onInstallUpdate: vi.fn(),
  onToggleUpdaterAutoCheck: vi.fn(),
  onToggleTelemetry: vi.fn(async () => {}),
  onSubmitFeedback: vi.fn(async (): Promise<FeedbackResult> => ({ ok: true })),
  feedbackDeviceInfo: 'Linux',
  feedbackPlatform: 'desktop',
  ...over,
});
/** The about tab of the settings screen with the panels as the shell hands them over. */
const show = (p: Panels) =>
  showSettings(
    settingsProps({
      appVersion: '1.0.3',
      initialTab: 'about',
      ...(p.onOpenExternal ? { onOpenExternal: p.onOpenExternal } : {}),
      aboutPanels: (app) => <AboutPanels {...app} {...p} />,
    }),
    'about-tab',
  );

const file = (name: string, size = 10, type = 'image/png') =>
  new File([new Uint8Array(size)], name, { type });
const addFiles = (files: File[]) =>
  act(async () => {
    fireEvent.change(screen.getByTestId('feedback-input'), { target: { files } });
  });
const type = (text: string) =>
  fireEvent.change(screen.getByTestId('feedback-message'), { target: { value: text } });
const sendButton = () => screen.getByTestId('feedback-send') as HTMLButtonElement;

describe('updater panel', () => {
  it.each([
    [{ kind: 'checking' }, 'Запрашиваем сервер обновлений…'],
    [
      { kind: 'available', info: { latestVersion: '1.0.4', pubDate: '2026-03-05 9:30:00.0 +03:00:00' } },
      /^Доступна версия 1\.0\.4 \(0[45]\.03\.2026 \d\d:30\)\.$/,
    ],
    [{ kind: 'available', info: { latestVersion: '1.0.4', pubDate: null } }, 'Доступна версия 1.0.4.'],
    [
      { kind: 'installed', version: '1.0.4' },
      'Версия 1.0.4 установлена. Перезапустите приложение, если оно не сделало это само.',
    ],
    [{ kind: 'error', message: 'update check failed: boom' }, 'Ошибка: update check failed: boom'],
  ] as const)('shows %o', async (status, text) => {
    await show(props({ updaterStatus: status as UpdateStatus }));
    const shown = screen.getByTestId('updater-status').textContent ?? '';
    if (typeof text === 'string') expect(shown).toBe(text);
    else expect(shown).toMatch(text);
  });

  it('names no other operating system while installing', async () => {
    await show(props({ updaterStatus: { kind: 'installing', latestVersion: '1.0.4' } }));
    const text = screen.getByTestId('updater-status').textContent ?? '';
    expect(text).toContain('1.0.4');
    expect(text).not.toMatch(/Windows|macOS/);
  });

  it('offers the install of the found version', async () => {
    const onInstallUpdate = vi.fn();
    await show(
      props({ onInstallUpdate, updaterStatus: { kind: 'available', info: { latestVersion: '1.0.4' } } }),
    );
    fireEvent.click(screen.getByTestId('updater-install'));
    expect(screen.getByTestId('updater-install').textContent).toBe('Установить 1.0.4');
    expect(onInstallUpdate).toHaveBeenCalledOnce();
  });

  it('falls back to the result notes and opens their links outside', async () => {
    const onOpenExternal = vi.fn();
    await show(
      props({
        onOpenExternal,
        updaterStatus: {
          kind: 'available',
          info: {
            channel: 'stable',
            currentVersion: '1.0.3',
            latestVersion: '1.0.4',
            notes: 'See [the site](https://quorva.example/n)',
          },
        },
      }),
    );
    const box = await screen.findByTestId('release-notes-md');
    expect(fetch).toHaveBeenCalledWith(
      expect.stringMatching(/\/stable\/changelog\.json$/),
      expect.anything(),
    );
    fireEvent.click(box.querySelector('a') as HTMLElement);
    expect(onOpenExternal).toHaveBeenCalledWith('https://quorva.example/n');
  });

  it('reads the host date forms and keeps an unreadable one', () => {
    const local = new Date(Date.UTC(2026, 2, 5, 6, 30));
    const hm = `${String(local.getHours()).padStart(2, '0')}:30`;
    expect(formatPubDate('2026-03-05 6:30:00.123 +00:00:00')).toBe(`05.03.2026 ${hm}`);
    expect(formatPubDate('2026-03-05T06:30:00Z')).toBe(`05.03.2026 ${hm}`);
    expect(formatPubDate('soon')).toBe('soon');
  });
});

describe('feedback form', () => {
  it('keeps sending off for 19 characters plus spaces and sends the trimmed message', async () => {
    const onSubmitFeedback = vi.fn(async (): Promise<FeedbackResult> => ({ ok: true }));
    await show(props({ onSubmitFeedback }));
    type(`${'а'.repeat(19)}      `);
    expect(sendButton().disabled).toBe(true);
    type('  Баланс не сходится после импорта  ');
    expect(sendButton().disabled).toBe(false);
    await act(async () => {
      fireEvent.click(sendButton());
    });
    expect(onSubmitFeedback).toHaveBeenCalledWith(
      expect.objectContaining({
        type: 'bug',
        message: 'Баланс не сходится после импорта',
        os: 'Linux',
        platform: 'desktop',
      }),
    );
    expect(screen.getByText('Спасибо! Ваше обращение зарегистрировано.')).toBeTruthy();
    fireEvent.click(screen.getByTestId('feedback-more'));
    expect((screen.getByTestId('feedback-message') as HTMLTextAreaElement).value).toBe('');
  });

  it('lists a file once and refuses a sixth with its limit', async () => {
    await show(props());
    await addFiles([file('a.png'), file('a.png'), file('b.png')]);
    expect(screen.getByTestId('feedback-files').querySelectorAll('li')).toHaveLength(2);
    await addFiles([file('c.png'), file('d.png'), file('e.png'), file('f.png')]);
    expect(screen.getByTestId('feedback-files').querySelectorAll('li')).toHaveLength(5);
    expect(screen.getByTestId('feedback-error').textContent).toBe('Можно прикрепить не больше 5 файлов.');
  });

  const texts: Record<FeedbackError, string> = {
    invalid_form: 'Не удалось разобрать форму. Попробуйте ещё раз.',
    invalid_type: 'Выберите тип обращения.',
    message_too_short: 'Сообщение слишком короткое — минимум 20 символов.',
    message_too_long: 'Сообщение слишком длинное — максимум 2000 символов.',
    too_many_attachments: 'Можно прикрепить не больше 5 файлов.',
    attachment_too_large: 'Файл слишком большой — лимит 10 МБ.',
    attachments_total_too_large: 'Файлы суммарно превышают 30 МБ.',
    unsupported_mime: 'Поддерживаем PNG, JPG, WebP, PDF, TXT, JSON.',
    rate_limited: 'Слишком много обращений. Попробуйте позже.',
    gitlab_unavailable: 'Сервис временно недоступен. Попробуйте позже.',
    network: 'Не удалось отправить — проверьте интернет-соединение.',
    unknown: 'Не получилось отправить. Попробуйте ещё раз.',
  };

  it.each([...FEEDBACK_ERROR_CODES, 'network', 'unknown'] as FeedbackError[])(
    'shows %s with its text and keeps the message',
    async (code) => {
      await show(props({ onSubmitFeedback: async () => ({ ok: false, error: code }) }));
      type('Баланс не сходится после импорта');
      await act(async () => {
        fireEvent.click(sendButton());
      });
      expect(screen.getByTestId('feedback-error').textContent).toBe(texts[code]);
      expect((screen.getByTestId('feedback-message') as HTMLTextAreaElement).value).toBe(
        'Баланс не сходится после импорта',
      );
    },
  );
});
