// The drawer's lookup by INN against the cloud stand-in: what it fills in, the message it leaves,
// the registry marked down, and a refused token refreshed once.
import type { CloudConnection, CloudSession } from '@repositories/change-journal';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { createCompanyLookup, EGRUL_TEXTS, type LookupFields, lookupOffered } from './company-lookup';

const INN = '7707083893';
let cloud: CloudStandin;
let user: { userId: string; accessToken: string };
beforeAll(async () => {
  cloud = await startCloudStandin();
  user = cloud.hooks.createUser('lookup@egrul.test');
});
afterAll(() => cloud?.stop());
afterEach(() => cloud.hooks.clearFaults());

function setup(tokens: string[] = [user.accessToken]) {
  const connection: CloudConnection = {
    provider: 'quorva-cloud',
    config: { apiBase: cloud.url, accessToken: user.accessToken },
    connectedAt: 1,
  };
  let s: LookupFields = {
    cloudConnection: connection,
    cloudSession: { user: { id: user.userId, email: 'lookup@egrul.test' } } as unknown as CloudSession,
    innLookupBusy: false,
    innLookupError: null,
    egrulUnavailable: false,
  };
  const banners: string[] = [];
  const asked: boolean[] = [];
  const lookup = createCompanyLookup({
    state: {
      get: () => s,
      set(patch) {
        s = { ...s, ...patch };
      },
    },
    showBanner: (t) => void banners.push(t ?? ''),
    ready: async (o) => {
      asked.push(o.forceRefresh === true);
      const token = o.forceRefresh ? tokens[1] : tokens[0];
      return token ? { accessToken: token, session: s.cloudSession as CloudSession } : null;
    },
  });
  return { lookup, state: () => s, banners, asked };
}

describe('handleLookupByInn', () => {
  test('a liquidated company fills the fields and warns before saving', async () => {
    cloud.hooks.setCompany(INN, {
      legalName: 'ООО «Старый пример»',
      ogrn: '1027700132195',
      kpp: '773601001',
      director: 'Петров П. П.',
      status: 'liquidated',
    });
    const { lookup, state } = setup();
    expect(await lookup(INN)).toEqual({
      name: 'ООО «Старый пример»',
      ogrn: '1027700132195',
      kpp: '773601001',
      address: null,
      director: 'Петров П. П.',
      status: 'liquidated',
    });
    expect(state()).toMatchObject({
      innLookupBusy: false,
      innLookupError: 'Найдено в ЕГРЮЛ · ⚠️ ликвидирована. Проверьте перед сохранением.',
    });
  });

  test.each([
    { name: 'not found', inn: '500100732259', fault: null, text: EGRUL_TEXTS.notFound },
    {
      name: 'a registry failure is not a network failure',
      inn: INN,
      fault: { status: 200, body: '{"status":"egrul_error","code":"upstream_timeout"}' },
      text: EGRUL_TEXTS.registry,
    },
    { name: 'no network', inn: INN, fault: { drop: true }, text: EGRUL_TEXTS.network },
    {
      name: 'too many requests',
      inn: INN,
      fault: { status: 429, retryAfter: '5' },
      text: EGRUL_TEXTS.rateLimited,
    },
  ])('$name: the drawer says so', async ({ inn, fault, text }) => {
    if (fault) cloud.hooks.addFault({ path: '/egrul/', ...fault });
    const { lookup, state, banners } = setup();
    expect(await lookup(inn)).toBeNull();
    expect(state().innLookupError).toBe(text);
    expect(banners).toEqual([]);
  });

  test('a registry that is down is not offered again and says so in the banner', async () => {
    cloud.hooks.addFault({ path: '/egrul/', status: 503 });
    const { lookup, state, banners } = setup();
    expect(await lookup(INN)).toBeNull();
    expect(state().egrulUnavailable).toBe(true);
    expect(banners).toEqual([EGRUL_TEXTS.unavailable]);
    expect(lookupOffered(state(), true)).toBe(false);
  });

  test('a refused token is refreshed once; a second refusal asks to reconnect', async () => {
    cloud.hooks.setCompany(INN, { shortName: 'ПАО Пример' });
    const fresh = setup(['revoked-token', user.accessToken]);
    expect((await fresh.lookup(INN))?.name).toBe('ПАО Пример');
    expect(fresh.asked).toEqual([false, true]);
    const dead = setup(['revoked-token', 'still-revoked']);
    expect(await dead.lookup(INN)).toBeNull();
    expect(dead.asked).toEqual([false, true]);
    expect(dead.state().innLookupError).toBe(EGRUL_TEXTS.auth);
  });

  test('without a token: a refresh that did not get through is the network, a lost session asks to reconnect', async () => {
    const transient = setup([]);
    expect(await transient.lookup(INN)).toBeNull();
    expect(transient.state().innLookupError).toBe(EGRUL_TEXTS.network);
    let s = { ...setup().state() };
    const lost = createCompanyLookup({
      state: {
        get: () => s,
        set(patch) {
          s = { ...s, ...patch };
        },
      },
      showBanner: () => {},
      // The session ends while its refresh is asked for.
      ready: async () => {
        s = { ...s, cloudSession: null };
        return null;
      },
    });
    expect(await lost(INN)).toBeNull();
    expect(s.innLookupError).toBe(EGRUL_TEXTS.auth);
  });

  test('offered only for a business book signed in to the cloud', () => {
    const { state } = setup();
    expect(lookupOffered(state(), true)).toBe(true);
    expect(lookupOffered(state(), false)).toBe(false);
    expect(lookupOffered({ ...state(), cloudSession: null }, true)).toBe(false);
  });
});
