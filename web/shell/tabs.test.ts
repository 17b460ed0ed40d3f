import { describe, expect, it } from 'vitest';
import { wrapStorage } from './storage';
import {
  type AppTab,
  accountsNoun,
  guardTab,
  hasNavEntry,
  readInitialTab,
  sidebarBookHint,
  syncStatusTooltip,
  toAppTab,
  toNavTab,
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

  it('maps between section ids and tabs', () => {
    expect([toAppTab('dashboard'), toAppTab('operations'), toAppTab('taxes')]).toEqual([
      'summary',
      'diary',
      'taxes',
    ]);
    expect([toNavTab('summary'), toNavTab('diary'), toNavTab('budgets'), toNavTab('settings')]).toEqual([
      'dashboard',
      'operations',
      'budgets',
      'dashboard',
    ]);
    // A footer screen lights no entry of the business sidebar, not the dashboard's.
    expect(['summary', 'taxes', 'settings', 'cloud', 'family'].map((t) => hasNavEntry(t as AppTab))).toEqual([
      true,
      true,
      false,
      false,
      false,
    ]);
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
