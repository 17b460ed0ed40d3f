import { describe, expect, it } from 'vitest';
import type { AreaScreenTable, ScreenEntry } from './screens';
import { wrapStorage } from './storage';
import {
  accountsNoun,
  type BookKind,
  guardTab,
  navTestId,
  paletteTabs,
  readInitialTab,
  sidebarBookHint,
  sidebarTabs,
  syncStatusTooltip,
} from './tabs';

function session(initial: Record<string, string>) {
  const data = new Map(Object.entries(initial));
  return wrapStorage({
    getItem: (k: string) => data.get(k) ?? null,
    removeItem: (k: string) => void data.delete(k),
    setItem: (k: string, v: string) => void data.set(k, v),
  } as unknown as Storage);
}

describe('tabs', () => {
  it('reads the initial tab once: "sync" opens the sync screen, then the summary', () => {
    const s = session({ 'quorva:initialTab': 'sync' });
    expect(readInitialTab(s)).toBe('cloud');
    expect(readInitialTab(s)).toBe('summary');
    expect(readInitialTab(session({ 'quorva:initialTab': 'nonsense' }))).toBe('summary');
    expect(readInitialTab(wrapStorage(null))).toBe('summary');
  });

  it("lists the side bar's sections of each kind of book, named as the tests have always clicked them", () => {
    const sections = (kind: BookKind) => sidebarTabs(kind, 'section').map((tab) => navTestId(tab, kind));
    expect(sections('personal')).toEqual([
      'nav-summary',
      'nav-diary',
      'nav-accounts',
      'nav-categories',
      'nav-counterparties',
      'nav-budgets',
      'nav-cashback',
      'nav-analytics',
    ]);
    expect(sections('business')).toEqual([
      'nav-dashboard',
      'nav-operations',
      'nav-accounts',
      'nav-categories',
      'nav-counterparties',
      'nav-budgets',
      'nav-receivables',
      'nav-taxes',
      'nav-analytics',
      'nav-reports',
    ]);
    expect(sidebarTabs('business', 'footer')).toEqual(['family', 'cloud', 'settings']);
  });

  it.each(['personal', 'business'] as const)(
    'gives every tab the %s palette offers a side-bar entry that lights while it shows',
    (kind) => {
      const lit = [
        ...sidebarTabs(kind, 'section'),
        ...sidebarTabs(kind, 'footer'),
        ...sidebarTabs(kind, 'book'),
      ];
      expect(paletteTabs(kind).filter((tab) => !lit.includes(tab))).toEqual([]);
      expect(paletteTabs(kind).filter((tab) => guardTab(tab, kind) !== tab)).toEqual([]);
    },
  );

  it("types an area's screen table from the tabs: a missing or a foreign screen does not compile", () => {
    const entry = { component: () => null } satisfies ScreenEntry;
    // @ts-expect-error the reports area without the reports screen
    const missing: AreaScreenTable<'reports'> = {};
    const foreign: AreaScreenTable<'reports'> = {
      // @ts-expect-error the reports screen serves a business book only
      reports: { business: entry, personal: entry },
    };
    const whole: AreaScreenTable<'business'> = {
      summary: { business: entry },
      receivables: { business: entry },
      taxes: { business: entry },
      analytics: { business: entry },
    };
    expect([missing, foreign, whole].map((t) => Object.keys(t).length)).toEqual([0, 1, 4]);
  });

  it('keeps each book kind off the tabs of the other', () => {
    expect(guardTab('cashback', 'business')).toBe('summary');
    expect(guardTab('taxes', 'personal')).toBe('summary');
    expect(guardTab('taxes', 'business')).toBe('taxes');
  });

  it.each([
    [1, 'счёт'],
    [3, 'счёта'],
    [5, 'счетов'],
    [11, 'счетов'],
    [12, 'счетов'],
    [21, 'счёт'],
    [112, 'счетов'],
    [122, 'счёта'],
  ])('%i accounts: %s', (n, noun) => {
    expect(accountsNoun(n)).toBe(noun);
  });

  it('writes the book hint with the currency sign', () => {
    expect(sidebarBookHint(21, 'USD')).toBe('21 счёт · $');
    expect(sidebarBookHint(12, 'RUB')).toBe('12 счетов · ₽');
    expect(sidebarBookHint(2, 'KZT')).toBe('2 счёта · KZT');
  });

  it('names every currency of the accounts in the hint, the default one first, in the chosen language', () => {
    expect(sidebarBookHint(3, 'RUB', ['USD', 'RUB', 'EUR'])).toBe('3 счёта · ₽ · $ · €');
    expect(sidebarBookHint(1, 'USD', ['RUB', 'USD'])).toBe('1 счёт · $ · ₽');
    const en = (key: string, v?: Record<string, unknown>) =>
      key === 'menu.unit.accounts' ? `${v?.count} ${v?.count === 1 ? 'account' : 'accounts'}` : key;
    expect(sidebarBookHint(3, 'RUB', ['USD'], en)).toBe('3 accounts · ₽ · $');
  });

  it('words the sync tooltip for each status', () => {
    const at = new Date(2026, 2, 5, 14, 7).getTime();
    expect(syncStatusTooltip({ kind: 'idle', lastSyncAt: null, lastError: null }, false)).toMatch(
      /^Синхронизация не настроена/,
    );
    expect(syncStatusTooltip({ kind: 'idle', lastSyncAt: at, lastError: null }, true)).toBe(
      'Последняя успешная синхронизация: 05.03.2026, 14:07\nКликните, чтобы запустить ещё раз.',
    );
    expect(syncStatusTooltip({ kind: 'error', message: 'нет сети', at }, true)).toBe(
      'Ошибка синхронизации 05.03.2026, 14:07: нет сети',
    );
    expect(syncStatusTooltip({ kind: 'disconnected' }, true)).toBe(
      'Кликните, чтобы запустить синхронизацию.',
    );
  });
});
