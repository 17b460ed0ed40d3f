import { describe, expect, it } from 'vitest';
import { heldOfCursor, refusedOfCursor } from './held-changes';
import {
  activityText,
  compactError,
  estimateAt,
  heldChangesView,
  maskEmail,
  nextPhase,
  progressView,
  refusedChangesView,
  verifyDigits,
} from './sync-view';

const t = (k: string, v?: Record<string, unknown>) => (v ? `${k}${JSON.stringify(v)}` : k);
const flags = (
  syncing = false,
  discoveryActive = false,
  backupActive = false,
  lastSyncError: string | null = null,
) => ({
  syncing,
  discoveryActive,
  backupActive,
  lastSyncError,
});

describe('status phase', () => {
  it.each([
    ['idle', flags(), flags(false, true), 'discovery'],
    ['discovery', flags(false, true), flags(true, false, true), 'backup'],
    ['discovery', flags(true, true), flags(true), 'syncing'],
    ['idle', flags(), flags(false, false, true), 'backup'],
    ['backup', flags(true, false, true), flags(true), 'syncing'],
    ['idle', flags(), flags(true), 'syncing'],
    ['syncing', flags(true), flags(false, false, false, 'boom'), 'idle'],
    ['syncing', flags(true), flags(), 'done'],
  ] as const)('%s with %j then %j is %s', (phase, prev, next, expected) => {
    expect(nextPhase(phase, prev, next)).toBe(expected);
  });

  it('the estimate grows and stops at 0.92', () => {
    expect(estimateAt(0)).toBe(0);
    expect(estimateAt(4000)).toBeCloseTo(1 - Math.exp(-1), 10);
    expect(estimateAt(60_000)).toBe(0.92);
  });
});

describe('progress panel', () => {
  it('a pull-apply report with detail: 31 %, the detail counter and the batch line', () => {
    const v = progressView(
      'syncing',
      { stage: 'pull-apply', current: 2, total: 4, detail: { phase: 'insert', current: 50, total: 200 } },
      0,
      t,
    );
    expect(v).toMatchObject({ step: 'pull', percent: 31, counter: '50 / 200' });
    expect(v.line).toBe(
      'sync.progress.apply.text{"phaseLabel":"sync.progress.apply.add","suffix":"sync.progress.apply.suffix-batch{\\"current\\":2,\\"total\\":4}"}',
    );
  });

  it.each([
    ['discovery', null, 0.3, 'connect', 30],
    ['backup', null, 0.7, 'backup', 70],
    ['syncing', null, 0.4, 'push', 40],
    ['syncing', null, 0.6, 'pull', 60],
  ] as const)(
    '%s without a report at estimate %s is step %s at %s %%',
    (phase, report, estimate, step, percent) => {
      expect(progressView(phase, report, estimate, t)).toMatchObject({
        step,
        percent,
        counter: `${percent}%`,
      });
    },
  );

  it('a push report counts its events; a zero total reads 0', () => {
    expect(progressView('syncing', { stage: 'push', current: 3, total: 10 }, 0, t)).toMatchObject({
      step: 'push',
      percent: 30,
      counter: '3 / 10',
    });
    expect(progressView('syncing', { stage: 'pull-fetch', current: 0, total: 0 }, 0.5, t).percent).toBe(0);
  });
});

describe('texts', () => {
  it.each([
    ['anna@example.ru', 'a***a@e***u'],
    ['ab@c.io', 'a*@c***o'],
    ['a@b', 'a@b'],
  ])('%s is masked as %s', (email, masked) => {
    expect(maskEmail(email)).toBe(masked);
  });

  it('an error is folded to one line of at most 120 characters', () => {
    expect(compactError('  a \n\t b  ')).toBe('a b');
    const long = compactError('x'.repeat(200));
    expect(long).toHaveLength(120);
    expect(long.endsWith('…')).toBe(true);
  });

  it.each([
    [30_000, 'sync.devices.active.just-now'],
    [90 * 60_000, 'sync.devices.active.hours{"n":1}'],
    [45 * 86_400_000, 'sync.devices.active.date{"date":"D"}'],
    [5 * 86_400_000, 'sync.devices.active.days{"n":5}'],
  ])('a device seen %s ms ago reads %s', (ago, text) => {
    expect(activityText(1_000_000_000_000 - ago, 1_000_000_000_000, t, () => 'D')).toBe(text);
  });

  it('the code keeps six digits of what was typed', () => {
    expect(verifyDigits('12a 34 5x6')).toBe('123456');
    expect(verifyDigits('12345')).toBe('12345');
  });
});

describe('waiting and refused changes', () => {
  const names = new Map([
    ['m-boris', 'Борис'],
    ['m-anna', 'Анна'],
  ]);
  const nameOf = (memberId: string | null) => (memberId ? (names.get(memberId) ?? null) : null);

  it('counts every waiting envelope and names whose they are, one line a person', () => {
    // Борис: 1 far ahead on his laptop + 2 behind it + 1 missing on his phone = 4, under his clock;
    // Анна: 3 behind his; an unnamed device: 2 missing. 4 + 3 + 2 = 9 in all.
    const view = heldChangesView(
      {
        waiting: 9,
        byDevice: [
          { deviceId: 'd-b1', memberId: 'm-boris', reason: 'behind', envelopes: 2, until: null },
          { deviceId: 'd-b1', memberId: 'm-boris', reason: 'clock-ahead', envelopes: 1, until: 9_000 },
          { deviceId: 'd-b2', memberId: 'm-boris', reason: 'missing', envelopes: 1, until: null },
          { deviceId: 'd-a', memberId: 'm-anna', reason: 'behind', envelopes: 3, until: null },
          { deviceId: 'd-x', memberId: null, reason: 'missing', envelopes: 2, until: null },
        ],
      },
      nameOf,
      'участник',
    );
    expect(view).toEqual({
      waiting: 9,
      people: [
        { name: 'Борис', envelopes: 4, reason: 'clock-ahead', until: 9_000 },
        { name: 'Анна', envelopes: 3, reason: 'behind', until: null },
        { name: 'участник', envelopes: 2, reason: 'missing', until: null },
      ],
    });
    expect(heldChangesView({ waiting: 0, byDevice: [] }, nameOf, 'участник')).toBeNull();
  });

  it('reads the held runs of a cursor, and one envelope of each older record', () => {
    expect(
      heldOfCursor({
        held: [
          {
            deviceId: 'd-b1',
            memberId: 'm-boris',
            from: 3,
            to: 9,
            reason: 'clock-ahead',
            count: 4,
            until: 7,
          },
          { seq: 12, reason: 'missing', since: 1, deviceId: 'd-x' },
          { seq: 13, reason: 'lost' },
          'junk',
        ],
      }),
    ).toEqual({
      waiting: 5,
      byDevice: [
        { deviceId: 'd-b1', memberId: 'm-boris', reason: 'clock-ahead', envelopes: 4, until: 7 },
        { deviceId: 'd-x', memberId: null, reason: 'missing', envelopes: 1, until: null },
      ],
    });
    expect(heldOfCursor(null)).toEqual({ waiting: 0, byDevice: [] });
  });

  it.each([
    ['viewer', 'viewer'],
    ['removed', 'removed'],
    ['not a member', 'not-member'],
    ['membership', 'membership'],
    ['a clock no device reaches', 'other'],
  ])('a refusal for "%s" reads as %s', (reason, want) => {
    const note = refusedOfCursor({ refusedOwn: { at: 5, changes: 2, reason } });
    expect(refusedChangesView(note)).toEqual({ changes: 2, reason: want, at: 5 });
  });

  it('no refusal without refused changes', () => {
    expect(
      refusedChangesView(refusedOfCursor({ refusedOwn: { at: 5, changes: 0, reason: 'viewer' } })),
    ).toBeNull();
    expect(refusedOfCursor({ refusedOwn: null })).toBeNull();
  });
});
