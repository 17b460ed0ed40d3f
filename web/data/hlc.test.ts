import { describe, expect, it } from 'vitest';
import { compareHlc, deviceShortOf, formatHlc, HybridLogicalClock, NEVER_SYNCED_HLC, parseHlc } from './hlc';

const DEVICE = '0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b';

function clockAt(times: number[]) {
  let i = 0;
  return new HybridLogicalClock(DEVICE, () => times[Math.min(i++, times.length - 1)] as number);
}

describe('hybrid logical clock', () => {
  it('formats fixed-width values and parses them back', () => {
    const v = formatHlc(0x18f, 3, 'ab');
    expect(v).toBe('000000000000018f:0003:000000ab');
    expect(parseHlc(v)).toEqual({ physical: 0x18f, counter: 3, deviceShort: '000000ab' });
    expect(deviceShortOf(DEVICE)).toBe('0190a1b2');
  });

  it.each([['a:b'], ['1:2:3:4'], [''], ['zz:0000:abc'], [NEVER_SYNCED_HLC]])(
    'refuses the malformed value %j',
    (value) => {
      expect(() => parseHlc(value)).toThrow(`Invalid HLC: ${value}`);
    },
  );

  it('raises the counter within one millisecond and when the system clock steps back', () => {
    const c = clockAt([1000, 1000, 1000, 0]);
    const values = [c.next(), c.next(), c.next(), c.next()].map(parseHlc);
    expect(values.map((v) => [v.physical, v.counter])).toEqual([
      [1000, 0],
      [1000, 1],
      [1000, 2],
      [1000, 3],
    ]);
    const later = clockAt([5]);
    later.next();
    expect(parseHlc(later.next()).counter).toBe(1);
  });

  it('moves one millisecond ahead after 65,536 values in one millisecond', () => {
    const c = clockAt([7]);
    let last = '';
    for (let i = 0; i < 65536; i++) last = c.next();
    expect(parseHlc(last)).toMatchObject({ physical: 7, counter: 0xffff });
    expect(parseHlc(c.next())).toMatchObject({ physical: 8, counter: 0 });
    // Values never repeat and keep increasing.
    expect(compareHlc(last, formatHlc(8, 0, c.deviceShort))).toBe(-1);
  });

  it('follows a remote clock ahead of it and ignores malformed remote values', () => {
    const c = clockAt([1000]);
    c.next();
    c.observe(formatHlc(11000, 5, 'remote01'));
    expect(parseHlc(c.next())).toMatchObject({ physical: 11000, counter: 7 });
    const before = [c.lastPhysical, c.counter];
    c.observe('garbage');
    c.observe('zz:yy:xx');
    expect([c.lastPhysical, c.counter]).toEqual(before);
  });

  it.each([
    // [local physical, local counter, remote physical, remote counter, now] -> [physical, counter]
    [100, 4, 100, 9, 50, 100, 10],
    [100, 4, 90, 9, 50, 100, 5],
    [100, 4, 200, 9, 50, 200, 10],
    [100, 4, 90, 9, 300, 300, 0],
    [100, 0xffff, 100, 3, 50, 101, 0],
  ])('observe from (%i, %i) of remote (%i, %i) at %i gives (%i, %i)', (lp, lc, rp, rc, now, p, c) => {
    const clock = new HybridLogicalClock(DEVICE, () => now);
    clock.lastPhysical = lp;
    clock.counter = lc;
    clock.observe(formatHlc(rp, rc, 'remote01'));
    expect([clock.lastPhysical, clock.counter]).toEqual([p, c]);
  });

  it('orders by text: time, then counter, then device tag', () => {
    expect(compareHlc(formatHlc(1, 0, 'aaaaaaaa'), formatHlc(1, 0, 'bbbbbbbb'))).toBe(-1);
    expect(compareHlc(formatHlc(2, 0, 'a'), formatHlc(1, 9, 'z'))).toBe(1);
    expect(compareHlc(formatHlc(1, 1, 'a'), formatHlc(1, 1, 'a'))).toBe(0);
    expect(compareHlc(NEVER_SYNCED_HLC, formatHlc(0, 0, '0'))).toBe(-1);
    expect(compareHlc('migration-0025', formatHlc(2 ** 52, 0xffff, 'ffffffff'))).toBe(1);
  });
});
