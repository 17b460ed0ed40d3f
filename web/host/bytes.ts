// Bytes cross the host boundary as Base64 text.

const ALPHABET = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 61; // "="
const ascii = new TextDecoder();

/**
 * Written into bytes and decoded once: a backup's megabytes through a string of char codes and
 * btoa took over a hundred milliseconds.
 */
export function bytesToBase64(bytes: Uint8Array): string {
  const n = bytes.length;
  const whole = n - (n % 3);
  const out = new Uint8Array(Math.ceil(n / 3) * 4);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const v = ((bytes[i] as number) << 16) | ((bytes[i + 1] as number) << 8) | (bytes[i + 2] as number);
    out[o] = ALPHABET[v >>> 18] as number;
    out[o + 1] = ALPHABET[(v >>> 12) & 63] as number;
    out[o + 2] = ALPHABET[(v >>> 6) & 63] as number;
    out[o + 3] = ALPHABET[v & 63] as number;
    o += 4;
  }
  if (n > whole) {
    const two = n - whole === 2;
    const v = ((bytes[whole] as number) << 16) | (two ? (bytes[whole + 1] as number) << 8 : 0);
    out[o] = ALPHABET[v >>> 18] as number;
    out[o + 1] = ALPHABET[(v >>> 12) & 63] as number;
    out[o + 2] = two ? (ALPHABET[(v >>> 6) & 63] as number) : PAD;
    out[o + 3] = PAD;
  }
  return ascii.decode(out);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
