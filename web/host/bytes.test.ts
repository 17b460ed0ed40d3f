import { Buffer } from 'node:buffer';
import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './bytes';

describe('bytesToBase64', () => {
  const sample = Uint8Array.from({ length: 70_001 }, (_, i) => (i * 131 + (i >> 7)) & 255);
  it.each([0, 1, 2, 3, 4, 5, 6, 70_000, 70_001])('writes standard padded Base64 for %i bytes', (n) => {
    const bytes = sample.subarray(0, n);
    const text = bytesToBase64(bytes);
    expect(text).toBe(Buffer.from(bytes).toString('base64'));
    expect(base64ToBytes(text)).toEqual(bytes);
  });
});
