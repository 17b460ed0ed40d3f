import { describe, expect, it } from 'vitest';
import { shouldRunAutoUpdateCheck, shouldSendTelemetryPing } from './decisions';
import { addFeedbackFiles, canSendFeedback, pastedFileName } from './feedback';
import { detectDesktopOs, detectPlatformTarget } from './platform';
import {
  type ChangelogRelease,
  fetchReleaseNotes,
  renderReleaseNotesMarkdown,
  selectReleaseNotes,
} from './release-notes';
import { compareSemver } from './semver';
import { buildTelemetryPing } from './telemetry';

const DAY = 86_400_000;
const NOW = 1_765_000_000_000;

describe('shouldRunAutoUpdateCheck', () => {
  it.each([
    [
      { enabled: false, channel: 'stable', lastCheckAt: null },
      { run: false, reason: 'disabled' },
    ],
    [
      { enabled: true, channel: 'beta', lastCheckAt: null },
      { run: false, reason: 'channel-not-eligible' },
    ],
    [
      { enabled: true, channel: 'beta', lastCheckAt: NOW - 10 * DAY },
      { run: false, reason: 'channel-not-eligible' },
    ],
    [
      { enabled: true, channel: 'nightly', lastCheckAt: NOW + 3_600_000 },
      { run: false, reason: 'channel-not-eligible' },
    ],
    [{ enabled: true, channel: 'stable', lastCheckAt: null }, { run: true }],
    [
      { enabled: true, channel: 'stable', lastCheckAt: NOW + 3_600_000 },
      { run: false, reason: 'invalid-clock' },
    ],
    [
      { enabled: true, channel: 'stable', lastCheckAt: NOW - DAY + 1 },
      { run: false, reason: 'recently-checked' },
    ],
    [{ enabled: true, channel: 'stable', lastCheckAt: NOW - DAY }, { run: true }],
    [
      { enabled: true, channel: 'stable', lastCheckAt: NOW },
      { run: false, reason: 'recently-checked' },
    ],
  ])('%o', (input, expected) => {
    expect(shouldRunAutoUpdateCheck({ ...input, now: NOW })).toEqual(expected);
  });
});

describe('shouldSendTelemetryPing', () => {
  it.each([
    [
      { optIn: false, lastPingAt: null },
      { run: false, reason: 'opted-out' },
    ],
    [
      { optIn: false, lastPingAt: NOW - 5 * DAY },
      { run: false, reason: 'opted-out' },
    ],
    [{ optIn: true, lastPingAt: null }, { run: true }],
    [
      { optIn: true, lastPingAt: NOW + 3_600_000 },
      { run: false, reason: 'invalid-clock' },
    ],
    [
      { optIn: true, lastPingAt: NOW - DAY + 1 },
      { run: false, reason: 'recently-pinged' },
    ],
    [{ optIn: true, lastPingAt: NOW - DAY }, { run: true }],
  ])('%o', (input, expected) => {
    expect(shouldSendTelemetryPing({ ...input, now: NOW })).toEqual(expected);
  });
});

describe('compareSemver', () => {
  it('orders pre-releases as semantic versioning does', () => {
    const ordered = [
      '1.0.0-alpha',
      '1.0.0-alpha.1',
      '1.0.0-beta',
      '1.0.0-beta.2',
      '1.0.0-beta.11',
      '1.0.0-rc.1',
      '1.0.0',
      '1.0.1',
      '1.2.0',
      '10.0.0',
    ];
    for (let i = 0; i < ordered.length; i++)
      for (let j = 0; j < ordered.length; j++)
        expect(compareSemver(ordered[i] as string, ordered[j] as string)).toBe(Math.sign(i - j));
  });
  it.each([
    ['dev', '1.0.0', -1],
    ['1.0.0', 'dev', 1],
    ['abc', 'abd', -1],
    ['1.0.0+build', '1.0.0', -1],
    [' 1.0.3 ', '1.0.3', 0],
    ['99999999999999999.0.0', '1.0.0', -1],
  ] as const)('%s vs %s', (a, b, want) => {
    expect(compareSemver(a, b)).toBe(want);
  });
});

const rel = (version: string, over: Partial<ChangelogRelease> = {}): ChangelogRelease => ({
  version,
  date: '2026-03-05',
  title: `Release ${version}`,
  channel: 'stable',
  changes: [{ kind: 'fix', text: `fix in ${version}`, platform: 'all' }],
  ...over,
});

describe('selectReleaseNotes', () => {
  const releases = [
    rel('1.0.1'),
    rel('1.0.3'),
    rel('1.0.2'),
    rel('1.0.4'),
    rel('1.0.2-beta.1', { channel: 'beta' }),
  ];
  it('takes the versions after the current one up to the offered one, newest first', () => {
    expect(
      selectReleaseNotes(releases, '1.0.1', '1.0.3', { channel: 'stable' }).map((r) => r.version),
    ).toEqual(['1.0.3', '1.0.2']);
  });
  it('takes only the offered version when the current one is not a version', () => {
    expect(selectReleaseNotes(releases, 'dev', '1.0.3').map((r) => r.version)).toEqual(['1.0.3']);
  });
  it('drops other platforms changes and a release left without any, body or not', () => {
    const list = [
      rel('1.0.2', {
        body: 'Only mobile',
        changes: [{ kind: 'ui', text: 'phone', platform: 'android' }],
      }),
      rel('1.0.3', {
        changes: [
          { kind: 'ui', text: 'desk', platform: 'desktop' },
          { kind: 'ui', text: 'phone', platform: 'ios' },
        ],
      }),
    ];
    const out = selectReleaseNotes(list, '1.0.1', '1.0.3', { platform: 'desktop' });
    expect(out.map((r) => [r.version, r.changes.map((c) => c.text)])).toEqual([['1.0.3', ['desk']]]);
  });
});

describe('renderReleaseNotesMarkdown', () => {
  it('writes heading, title, body and the kinds in their order', () => {
    const md = renderReleaseNotesMarkdown([
      rel('1.0.4', {
        title: 'Big',
        body: '  Text  ',
        changes: [
          { kind: 'fix', text: ' f ', platform: 'all' },
          { kind: 'ui', text: 'u', platform: 'all' },
        ],
      }),
      rel('1.0.3', { title: ' ', date: 'soon', changes: [{ kind: 'logic', text: 'l', platform: 'all' }] }),
    ]);
    expect(md).toBe(
      '## 1.0.4 — 05.03.2026\n\n**Big**\n\nText\n\n### Интерфейс\n\n- u\n\n### Исправления\n\n- f\n\n' +
        '## 1.0.3 — soon\n\n### Алгоритмы\n\n- l',
    );
  });
});

describe('fetchReleaseNotes', () => {
  const answer = (status: number, body: string) => async () => new Response(body, { status });
  const doc = JSON.stringify({
    schema: 1,
    releases: [
      rel('1.0.4', { changes: [{ kind: 'ui', text: 'new panel', platform: 'desktop' }] }),
      'junk',
      { x: 1 },
    ],
  });
  it.each([
    ['404', answer(404, doc)],
    ['bad JSON', answer(200, '{"schema":1,')],
    ['another schema', answer(200, JSON.stringify({ schema: 2, releases: [] }))],
    ['releases not a list', answer(200, JSON.stringify({ schema: 1, releases: {} }))],
    ['a body past 1 MiB', answer(200, JSON.stringify({ ...JSON.parse(doc), pad: 'x'.repeat(1 << 20) }))],
    ['no matching release', answer(200, JSON.stringify({ schema: 1, releases: [rel('0.9.0')] }))],
    [
      'a failed request',
      async () => {
        throw new TypeError('offline');
      },
    ],
  ])('gives null on %s', async (_name, fetchFn) => {
    expect(
      await fetchReleaseNotes({
        channel: 'stable',
        fromVersion: '1.0.3',
        toVersion: '1.0.4',
        fetchFn,
        baseUrl: 'https://u',
      }),
    ).toBeNull();
  });
  it('reads the channel document and skips malformed entries', async () => {
    let asked = '';
    const md = await fetchReleaseNotes({
      channel: 'stable',
      fromVersion: '1.0.3',
      toVersion: '1.0.4',
      baseUrl: 'https://u.example/',
      fetchFn: (async (url: string) => {
        asked = url;
        return new Response(doc);
      }) as unknown as typeof fetch,
    });
    expect(asked).toBe('https://u.example/stable/changelog.json');
    expect(md).toContain('- new panel');
  });
});

describe('buildTelemetryPing', () => {
  it('carries the install id, not the device id, in key order', () => {
    const installId = 'a'.repeat(64);
    const ping = buildTelemetryPing({
      installId,
      appVersion: '1.0.3',
      channel: 'stable',
      os: '',
      locale: '',
    });
    expect(Object.keys(ping)).toEqual(['device_hash', 'app_version', 'channel', 'os', 'locale']);
    expect(ping).toEqual({
      device_hash: installId,
      app_version: '1.0.3',
      channel: 'stable',
      os: 'unknown',
      locale: 'ru-RU',
    });
    expect(
      buildTelemetryPing({ installId, appVersion: '1', channel: 's', os: 'x', locale: 'en', event: 'e' })
        .event,
    ).toBe('e');
  });
  it.each([
    [{ installId: '', appVersion: '1' }, 'installId is required'],
    [{ installId: 'x', appVersion: '' }, 'appVersion is required'],
  ])('refuses %o', (input, message) => {
    expect(() => buildTelemetryPing({ ...input, channel: 's', os: '', locale: '' })).toThrow(message);
  });
});

describe('platform texts', () => {
  it.each([
    [undefined, 'linux-x86_64', 'Linux'],
    ['Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/605.1.15', 'linux-aarch64', 'Linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows-x86_64', 'Windows 10/11'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'darwin-x86_64', 'macOS Catalina+'],
    ['Something', 'windows-x86_64', 'desktop'],
  ])('%s', (ua, target, os) => {
    const agent = ua ?? 'Mozilla/5.0 (X11; Linux x86_64)';
    expect(detectPlatformTarget(agent)).toBe(target);
    expect(detectDesktopOs(agent)).toBe(os);
  });
});

describe('feedback files', () => {
  const file = (name: string, size: number, type = 'image/png') =>
    new File([new Uint8Array(size)], name, { type });
  it('skips duplicates silently and refuses a sixth file', () => {
    const five = ['a', 'b', 'c', 'd', 'e'].map((n) => file(`${n}.png`, 10));
    const first = addFeedbackFiles([], [...five.slice(0, 2), file('a.png', 10)]);
    expect(first).toEqual({ files: five.slice(0, 2), error: null });
    const full = addFeedbackFiles(first.files, [...five.slice(2), file('f.png', 10)]);
    expect(full.files).toHaveLength(5);
    expect(full.error).toBe('too_many_attachments');
  });
  it.each([
    [file('big.png', 10_485_761), 'attachment_too_large'],
    [file('x.exe', 5, 'application/x-msdownload'), 'unsupported_mime'],
  ])('refuses %s', (f, error) => {
    expect(addFeedbackFiles([], [f, file('ok.txt', 3, 'text/plain')])).toMatchObject({ error });
  });
  it('names pasted screenshots by local time', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5);
    expect(pastedFileName('image/jpeg', at)).toBe('screenshot-2026-01-02-030405.jpg');
    expect(pastedFileName('image/gif', at)).toBe('screenshot-2026-01-02-030405.png');
  });
  it('keeps sending off below 20 characters after trimming', () => {
    expect(canSendFeedback(`${'x'.repeat(19)}     `, [])).toBe(false);
    expect(canSendFeedback('x'.repeat(20), [])).toBe(true);
    expect(canSendFeedback('x'.repeat(2001), [])).toBe(false);
  });
});
