// Hybrid logical clock: orders every write for sync. Values are fixed-width text, so plain text
// comparison orders them by time, then counter, then device tag.

export type Hlc = string;

const MAX_COUNTER = 0xffff;

/** Written into books that were made as placeholders or reset; sorts below every real value. */
export const NEVER_SYNCED_HLC = '0000000000000000000000000-0000000000000000';

export function formatHlc(physical: number, counter: number, deviceShort: string): Hlc {
  return `${physical.toString(16).padStart(16, '0')}:${counter.toString(16).padStart(4, '0')}:${deviceShort.padStart(8, '0')}`;
}

export interface ParsedHlc {
  physical: number;
  counter: number;
  deviceShort: string;
}

const HEX = /^[0-9a-fA-F]+$/;

export function parseHlc(value: Hlc): ParsedHlc {
  const parts = value.split(':');
  const [p, c, d] = parts;
  if (parts.length !== 3 || p === undefined || c === undefined || d === undefined) {
    throw new Error(`Invalid HLC: ${value}`);
  }
  // A non-hexadecimal part would parse as NaN and poison the clock.
  if (!HEX.test(p) || !HEX.test(c)) throw new Error(`Invalid HLC: ${value}`);
  return { physical: Number.parseInt(p, 16), counter: Number.parseInt(c, 16), deviceShort: d };
}

export function compareHlc(a: Hlc, b: Hlc): -1 | 0 | 1 {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function deviceShortOf(deviceId: string): string {
  return deviceId.replaceAll('-', '').slice(0, 8);
}

export class HybridLogicalClock {
  readonly deviceShort: string;
  readonly now: () => number;
  lastPhysical = 0;
  counter = 0;

  constructor(deviceId: string, now: () => number = Date.now) {
    this.deviceShort = deviceShortOf(deviceId);
    this.now = now;
  }

  next(): Hlc {
    const t = this.now();
    if (t > this.lastPhysical) {
      this.lastPhysical = t;
      this.counter = 0;
    } else {
      this.counter += 1;
      if (this.counter > MAX_COUNTER) {
        this.lastPhysical += 1;
        this.counter = 0;
      }
    }
    return formatHlc(this.lastPhysical, this.counter, this.deviceShort);
  }

  /**
   * Starts from a clock value this device wrote before (read back from the database), so a wall
   * clock that is now behind never makes new local edits sort below old ones.
   */
  seed(stored: Hlc): void {
    let s: ParsedHlc;
    try {
      s = parseHlc(stored);
    } catch {
      return;
    }
    if (s.physical > this.lastPhysical || (s.physical === this.lastPhysical && s.counter > this.counter)) {
      this.lastPhysical = s.physical;
      this.counter = s.counter;
    }
  }

  observe(remote: Hlc): void {
    let r: ParsedHlc;
    try {
      r = parseHlc(remote);
    } catch {
      return;
    }
    const t = this.now();
    const m = Math.max(this.lastPhysical, r.physical, t);
    let counter: number;
    if (m === this.lastPhysical && m === r.physical) counter = Math.max(this.counter, r.counter) + 1;
    else if (m === this.lastPhysical) counter = this.counter + 1;
    else if (m === r.physical) counter = r.counter + 1;
    else counter = 0;
    if (counter > MAX_COUNTER) {
      this.lastPhysical = m + 1;
      this.counter = 0;
    } else {
      this.lastPhysical = m;
      this.counter = counter;
    }
  }
}
