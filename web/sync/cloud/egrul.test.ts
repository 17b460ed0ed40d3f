// The company lookup against the cloud stand-in: each answer of the service and of the network
// becomes its result kind, and nothing that is not an INN is sent.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { CloudEgrulClient, MAX_EGRUL_ANSWER_BYTES } from './egrul';

const INN = '7707083893';
let cloud: CloudStandin;
let token: string;
beforeAll(async () => {
  cloud = await startCloudStandin();
  token = cloud.hooks.createUser('biz@egrul.test').accessToken;
  cloud.hooks.setCompany(INN, {
    shortName: 'ПАО Пример',
    legalName: 'Публичное акционерное общество «Пример»',
    ogrn: '1027700132195',
    kpp: '773601001',
    address: 'г. Москва, ул. Вавилова, д. 19',
    director: 'Иванов Иван Иванович',
    status: 'active',
    extra: { nested: true },
  });
});
afterAll(() => cloud?.stop());
afterEach(() => cloud.hooks.clearFaults());

const client = (accessToken = token) => new CloudEgrulClient({ apiBase: `${cloud.url}/`, accessToken });
const lookups = () => cloud.hooks.requests.filter((r) => r.startsWith('GET /egrul/'));

describe('lookupByInn', () => {
  test('an INN typed with dashes is sent as its digits and the company comes back with its fields only', async () => {
    const r = await client().lookupByInn('7707-083-893');
    expect(lookups().at(-1)).toBe(`GET /egrul/by-inn/${INN}`);
    expect(r).toMatchObject({
      kind: 'ok',
      company: { shortName: 'ПАО Пример', ogrn: '1027700132195', status: 'active' },
    });
    expect(r.kind === 'ok' && r.cachedAt).toBeGreaterThan(0);
    expect(r.kind === 'ok' && Object.keys(r.company)).not.toContain('extra');
  });

  test.each([
    { input: 'abc' },
    { input: '' },
    { input: '123' },
    { input: '7707083894' },
    { input: '77070838931234' },
  ])('"$input" is no INN and no request is made', async ({ input }) => {
    const before = lookups().length;
    expect(await client().lookupByInn(input)).toEqual({ kind: 'invalid_inn' });
    expect(lookups().length).toBe(before);
  });

  test.each([
    { name: 'not found', fault: null, inn: '500100732259', result: { kind: 'not_found' } },
    {
      name: 'the service refuses the INN',
      fault: { status: 200, body: '{"status":"invalid_inn"}' },
      result: { kind: 'invalid_inn' },
    },
    {
      name: 'a registry failure',
      fault: { status: 200, body: '{"status":"egrul_error","code":"timeout"}' },
      result: { kind: 'error', reason: 'registry' },
    },
    {
      name: "the registry's authorisation",
      fault: { status: 200, body: '{"status":"egrul_error","code":"auth"}' },
      result: { kind: 'error', reason: 'auth' },
    },
    {
      name: 'ok without a company',
      fault: { status: 200, body: '{"status":"ok"}' },
      result: { kind: 'error', reason: 'unknown' },
    },
    {
      name: 'an unknown status',
      fault: { status: 200, body: '{"status":"maybe"}' },
      result: { kind: 'error', reason: 'unknown' },
    },
    { name: 'an array', fault: { status: 200, body: '[1]' }, result: { kind: 'error', reason: 'unknown' } },
    { name: '401', fault: { status: 401 }, result: { kind: 'error', reason: 'auth' } },
    { name: '403', fault: { status: 403 }, result: { kind: 'error', reason: 'auth' } },
    {
      name: '429 with retry-after',
      fault: { status: 429, retryAfter: '30' },
      result: { kind: 'error', reason: 'rate_limited', retryAfterSec: 30 },
    },
    {
      name: '429 with a date in retry-after',
      fault: { status: 429, retryAfter: 'Wed, 21 Oct 2026 07:28:00 GMT' },
      result: { kind: 'error', reason: 'rate_limited' },
    },
    { name: '503', fault: { status: 503 }, result: { kind: 'unavailable' } },
    { name: '500', fault: { status: 500 }, result: { kind: 'error', reason: 'unknown' } },
    { name: 'a dropped connection', fault: { drop: true }, result: { kind: 'error', reason: 'network' } },
    {
      name: 'an answer beyond the bound',
      fault: {
        status: 200,
        body: JSON.stringify({ status: 'ok', company: { shortName: 'x'.repeat(MAX_EGRUL_ANSWER_BYTES) } }),
      },
      result: { kind: 'error', reason: 'unknown' },
    },
  ])('$name', async ({ fault, inn, result }) => {
    if (fault) cloud.hooks.addFault({ method: 'GET', path: '/egrul/', ...fault });
    expect(await client().lookupByInn(inn ?? INN)).toEqual(result);
  });

  test('a token the service does not know is an authorisation failure', async () => {
    expect(await client('forged').lookupByInn(INN)).toEqual({ kind: 'error', reason: 'auth' });
  });

  test('a service that cannot be reached is a network failure', async () => {
    const gone = new CloudEgrulClient({ apiBase: 'http://127.0.0.1:9', accessToken: token });
    expect(await gone.lookupByInn(INN)).toEqual({ kind: 'error', reason: 'network' });
  });
});
