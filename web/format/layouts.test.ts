import { describe, expect, it } from 'vitest';
import { toIso } from './layouts';
import { parseIsoTime } from './restore';

describe('document times', () => {
  it('are written exactly as Date writes them, also around the edges of the fast form', () => {
    const edges = [
      0,
      1,
      999,
      86_399_999,
      86_400_000,
      Date.UTC(2024, 1, 29, 23, 59, 59, 999),
      Date.UTC(2024, 2, 15, 10),
      253_402_300_799_999,
      253_402_300_800_000,
      -1,
      -86_400_001,
      1_700_000_000_000.5,
      8.64e15,
    ];
    let seed = 7;
    const random = Array.from({ length: 5000 }, () => {
      seed = (seed * 48271) % 2147483647;
      return Math.floor((seed / 2147483647) * 253_402_300_800_000);
    });
    for (const ms of [...edges, ...random]) expect(toIso(ms), String(ms)).toBe(new Date(ms).toISOString());
    expect(() => toIso(Number.NaN)).toThrow(RangeError);
  });

  it('are read back as Date reads them, and anything else is refused', () => {
    const texts = [
      '2024-03-15T10:00:00.000Z',
      '0000-01-01T00:00:00.000Z',
      '9999-12-31T23:59:59.999Z',
      '2024-02-30T12:00:00.000Z',
      '2024-01-01T24:00:00.000Z',
      '2024-03-15T10:00:00Z',
      '2024-03-15T13:00:00.000+03:00',
      '+020240-03-15T10:00:00.000Z',
    ];
    for (const text of texts) expect(parseIsoTime(text), text).toBe(Date.parse(text));
    const refused = [
      '2024-13-01T00:00:00.000Z',
      '2024-01-01T23:60:00.000Z',
      '2024-01-01T23:59:60.000Z',
      '2024-01-01T00:00:00.000z',
      '2024-01-01T00:00:00,000Z',
      '2024-01-01T00:00:00.00aZ',
      '2024-01-01 00:00:00.000Z',
      '２０２４-01-01T00:00:00.000Z',
      '15.03.2024',
      '',
      17,
      null,
    ];
    for (const value of refused)
      expect(() => parseIsoTime(value), String(value)).toThrow(/Невалидная ISO-дата/);
    for (const ms of [0, 86_399_999, 1_700_000_000_123, 253_402_300_799_999])
      expect(parseIsoTime(toIso(ms))).toBe(ms);
  });
});
