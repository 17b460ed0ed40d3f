// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAccountKindLabel } from '../account-kinds';
import { LanguageSwitcher } from './LanguageSwitcher';
import { detectBrowserLocale } from './locales';
import { NAMESPACES_REGISTRY } from './namespaces';
import { type LocaleAdapter, LocaleProvider, useLocale, useTranslate } from './react';
import { isNamespaceLoaded } from './runtime';

const nav = (languages: string[], language = languages[0] ?? '') =>
  ({ languages, language }) as unknown as Navigator;

describe('detectBrowserLocale', () => {
  it.each([
    [['de-DE', 'ru'], 'ru'],
    [['de-DE'], 'en'],
    [['ru-BY'], 'ru'],
    [['EN-gb', 'ru'], 'en'],
    [[], 'en'],
  ])('%j gives %s', (languages, code) => {
    expect(detectBrowserLocale(nav(languages))).toBe(code);
  });

  it('uses the single language when the list is empty, and English without a navigator', () => {
    expect(detectBrowserLocale({ languages: [], language: 'ru-RU' } as unknown as Navigator)).toBe('ru');
    expect(detectBrowserLocale(undefined)).toBe('en');
  });
});

function adapterOf(stored: string | null, peek: string | null = null) {
  return {
    load: vi.fn(async () => stored),
    save: vi.fn(async () => {}),
    peek: () => peek,
  } satisfies LocaleAdapter;
}

function Probe() {
  const { locale } = useLocale();
  const t = useTranslate();
  const kind = useAccountKindLabel();
  return <output>{`${locale}|${t('nav.settings')}|${kind('credit')}`}</output>;
}

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

// Generous timeouts: the area dictionaries are transformed on first import, slow on a loaded machine.
const statusIs = (text: string) =>
  waitFor(() => expect(screen.getByRole('status').textContent).toBe(text), { timeout: 5000 });

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('LocaleProvider', () => {
  it('with nothing stored takes the system language and saves it once', async () => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['de-DE', 'ru']);
    const adapter = adapterOf(null);
    render(
      <LocaleProvider adapter={adapter}>
        <Probe />
      </LocaleProvider>,
    );
    await settle();
    expect(screen.getByRole('status').textContent).toBe('ru|Настройки|Кредитная карта');
    expect(adapter.save).toHaveBeenCalledTimes(1);
    expect(adapter.save).toHaveBeenCalledWith('ru');
    expect(document.documentElement.getAttribute('lang')).toBe('ru');
  });

  it('a stored English wins over a Russian system and nothing is saved; all areas preload', async () => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['ru-RU']);
    const adapter = adapterOf('en');
    render(
      <LocaleProvider adapter={adapter}>
        <Probe />
      </LocaleProvider>,
    );
    await statusIs('en|Settings|Credit card');
    expect(adapter.save).not.toHaveBeenCalled();
    // The attribute follows in an effect after the frame that shows the language.
    await waitFor(() => expect(document.documentElement.getAttribute('lang')).toBe('en'));
    await waitFor(
      () => expect(NAMESPACES_REGISTRY.every((n) => isNamespaceLoaded('en', n.area))).toBe(true),
      {
        timeout: 5000,
      },
    );
  });

  it('starts from the peeked language before the stored one arrives', () => {
    const adapter = { ...adapterOf('ru', 'en'), load: () => new Promise<string | null>(() => {}) };
    render(
      <LocaleProvider adapter={adapter}>
        <Probe />
      </LocaleProvider>,
    );
    expect(screen.getByRole('status').textContent?.startsWith('en|')).toBe(true);
  });

  it('a failing load counts as nothing stored', async () => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['fr']);
    const adapter = { ...adapterOf(null), load: vi.fn(async () => Promise.reject(new Error('db'))) };
    render(
      <LocaleProvider adapter={adapter}>
        <Probe />
      </LocaleProvider>,
    );
    await statusIs('en|Settings|Credit card');
    expect(adapter.save).toHaveBeenCalledWith('en');
  });
});

describe('LanguageSwitcher', () => {
  it('lists the languages, switches on a choice and closes on Escape', async () => {
    const adapter = adapterOf('ru');
    render(
      <LocaleProvider adapter={adapter}>
        <LanguageSwitcher />
        <Probe />
      </LocaleProvider>,
    );
    await settle();
    const button = screen.getByRole('button', { name: 'Язык интерфейса' });
    expect(button.textContent).toContain('RU');
    fireEvent.click(button);
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['Русский', 'English']);
    expect(options[0]!.getAttribute('aria-selected')).toBe('true');
    fireEvent.click(options[0]!);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(adapter.save).not.toHaveBeenCalled();

    fireEvent.click(button);
    await act(async () => fireEvent.click(screen.getByRole('option', { name: 'English' })));
    await statusIs('en|Settings|Credit card');
    expect(adapter.save).toHaveBeenCalledWith('en');
    expect(button.textContent).toContain('EN');

    fireEvent.click(button);
    expect(screen.getByRole('listbox', { name: 'Язык интерфейса' })).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(button);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});
