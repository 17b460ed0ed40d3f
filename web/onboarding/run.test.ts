import { listAccounts } from '@repositories/accounts';
import { getBook, getCurrentBookId } from '@repositories/books';
import { listCategories } from '@repositories/categories';
import { contexts, countRows, freshDb, sql, TEST_DEVICE } from '@repositories/testing';
import { describe, expect, it, vi } from 'vitest';
import {
  OnboardingUnavailableError,
  overallProgress,
  runOnboarding,
  thisDeviceDescriptor,
  toTaxRegime,
} from './run';

async function env(locale = 'ru') {
  const db = await freshDb();
  return { handle: { db, deviceId: TEST_DEVICE, ctx: contexts().ctx }, locale, now: () => 1_700_000_000_000 };
}

describe('runOnboarding, local way', () => {
  it('a personal book: device, currencies, categories, the first account, the current book', async () => {
    const e = await env();
    const stages: string[] = [];
    const result = await runOnboarding(
      e,
      { path: 'local', name: 'Семейная', kind: 'personal', defaultCurrency: 'EUR', taxRegime: null },
      (p) => stages.push(`${p.stage}:${p.value}`),
    );
    const db = e.handle.db;
    expect(result.book?.name).toBe('Семейная');
    expect(result.book?.default_currency).toBe('EUR');
    expect(result.account).toMatchObject({ name: 'Карта', kind: 'card', currency: 'EUR' });
    expect(result.categories.length).toBeGreaterThan(0);
    expect(await listCategories(db, result.book!.id)).toHaveLength(result.categories.length);
    expect(await getCurrentBookId(db)).toBe(result.book!.id);
    expect(await countRows(db, 'device', sql`"id" = ${TEST_DEVICE}`)).toBe(1);
    expect(await countRows(db, 'currency')).toBe(4);
    expect(stages).toEqual(['fetch:0', 'index:0', 'open:1']);
  });

  it('a business book keeps its regime; English names the account "Card"', async () => {
    const e = await env('en');
    const result = await runOnboarding(
      e,
      {
        path: 'local',
        name: 'Studio',
        kind: 'business',
        defaultCurrency: 'RUB',
        taxRegime: toTaxRegime('usn15'),
      },
      () => {},
    );
    const book = await getBook(e.handle.db, result.book!.id);
    expect(book?.kind).toBe('business');
    expect(book?.tax_regime).toBe('usn_income_minus_expenses');
    expect((await listAccounts(e.handle.db, book!.id))[0]?.name).toBe('Card');
  });

  it('a progress callback that throws is logged and ignored', async () => {
    const e = await env();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const result = await runOnboarding(
      e,
      { path: 'local', name: 'Книга', kind: 'personal', defaultCurrency: 'RUB', taxRegime: null },
      () => {
        throw new Error('boom');
      },
    );
    expect(result.book).not.toBeNull();
    expect(log).toHaveBeenCalledWith('[onboarding] onProgress threw', expect.any(Error));
    log.mockRestore();
  });

  it('the cloud ways fail plainly while no cloud is connected', async () => {
    const e = await env();
    await expect(
      runOnboarding(
        e,
        {
          path: 'cloud-login',
          apiBase: 'https://x',
          session: {
            user: { id: 'u', email: 'e' },
            tokens: { accessToken: 't', refreshToken: 'r', accessExpiresAt: 1, refreshExpiresAt: 2 },
          },
        },
        () => {},
      ),
    ).rejects.toBeInstanceOf(OnboardingUnavailableError);
  });
});

describe('onboarding helpers', () => {
  it.each([
    ['connect', 1, 0.08],
    ['fetch', 0.5, 0.465],
    ['index', 0, 0.85],
    ['open', 1, 1],
    ['fetch', 7, 0.85],
    ['connect', -1, 0],
    ['index', Number.NaN, 0.85],
  ] as const)('overall progress of %s %s is %s', (stage, value, overall) => {
    expect(overallProgress({ stage, value })).toBeCloseTo(overall, 10);
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['', 'windows'],
  ])('the device row of agent %j says %s', (ua, os) => {
    expect(thisDeviceDescriptor('d1', ua)).toEqual({ id: 'd1', name: 'Этот компьютер', kind: 'desktop', os });
  });

  it.each([
    ['usn6', 'usn_income'],
    ['usn15', 'usn_income_minus_expenses'],
    ['npd', 'npd'],
    ['patent', 'patent'],
    ['osn', 'osn'],
  ] as const)('regime %s is stored as %s', (choice, regime) => {
    expect(toTaxRegime(choice)).toBe(regime);
  });
});
