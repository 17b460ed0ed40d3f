import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { type FeedbackSubmission, submitFeedback } from './feedback';

let cloud: CloudStandin;
beforeAll(async () => {
  cloud = await startCloudStandin();
});
afterAll(() => cloud.stop());

const MESSAGE = 'Баланс счёта не сходится после импорта';
const submission = (over: Partial<FeedbackSubmission> = {}): FeedbackSubmission => ({
  type: 'bug',
  message: MESSAGE,
  files: [],
  attachDevice: true,
  platform: 'desktop',
  appVersion: '1.0.3',
  os: 'Linux',
  locale: 'ru-RU',
  ...over,
});

describe('submitFeedback against the stand-in', () => {
  it('sends the parts in order with every attachment and no authorisation', async () => {
    const files = [
      new File(['PNGDATA'], 'shot.png', { type: 'image/png' }),
      new File(['{"a":1}'], 'state.json', { type: 'application/json' }),
    ];
    expect(await submitFeedback(submission({ files }), { apiBase: `${cloud.url}//` })).toEqual({ ok: true });
    const got = cloud.hooks.feedback.at(-1) as {
      body: string;
      fields: Record<string, string>;
      files: { name: string; type: string; text: string }[];
    };
    expect(Object.keys(got.fields)).toEqual([
      'type',
      'message',
      'platform',
      'attach_device',
      'app_version',
      'os',
      'locale',
      'company',
    ]);
    expect(got.fields).toMatchObject({ type: 'bug', message: MESSAGE, attach_device: '1', company: '' });
    expect(got.files).toEqual([
      { name: 'shot.png', type: 'image/png', size: 7, text: 'PNGDATA' },
      { name: 'state.json', type: 'application/json', size: 7, text: '{"a":1}' },
    ]);
  });

  it('leaves the device parts out when not attached', async () => {
    await submitFeedback(submission({ attachDevice: false }), { apiBase: cloud.url });
    const got = cloud.hooks.feedback.at(-1) as { fields: Record<string, string> };
    expect(got.fields).toEqual({
      type: 'bug',
      message: MESSAGE,
      platform: 'desktop',
      attach_device: '0',
      company: '',
    });
  });

  it.each([
    ['message_too_short', () => submission({ message: 'коротко' }), undefined],
    ['invalid_type', () => submission({ type: 'rant' as never }), undefined],
    [
      'unsupported_mime',
      () => submission({ files: [new File(['MZ'], 'a.exe', { type: 'application/x-msdownload' })] }),
      undefined,
    ],
    ['rate_limited', () => submission(), { status: 429, body: '{}' }],
    ['gitlab_unavailable', () => submission(), { status: 503, body: '"down"' }],
    [
      'attachments_total_too_large',
      () => submission(),
      { status: 413, body: '{"error":"attachments_total_too_large"}' },
    ],
    ['unknown', () => submission(), { status: 500, body: '{"error":"no_such_code"}' }],
  ] as const)('answers %s', async (error, make, fault) => {
    if (fault) cloud.hooks.addFault({ method: 'POST', path: '/feedback', ...fault });
    expect(await submitFeedback(make(), { apiBase: cloud.url })).toEqual({ ok: false, error });
  });

  it('answers network when the request fails', async () => {
    cloud.hooks.addFault({ method: 'POST', path: '/feedback', drop: true });
    expect(await submitFeedback(submission(), { apiBase: cloud.url })).toEqual({
      ok: false,
      error: 'network',
    });
  });
});
