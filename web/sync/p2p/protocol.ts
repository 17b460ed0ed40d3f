// The peer protocol's cryptography: the session key, the handshake tags, the request signature
// and the answer's tag. Both sides are given a pairing secret, mixed into the session key, so a
// book's id and the peer's public key alone open nothing; every request carries a fresh nonce
// and signs its conditional headers; every answer is tagged with the session key.
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';

/** The fixed HKDF info label, the same on every peer (23 ASCII characters). */
export const P2P_KEY_LABEL = 'QUORVA-P2P-SESSION-V1.0';
export const P2P_CLOCK_WINDOW_MS = 60_000;
export const P2P_NONCE_BYTES = 16;
export const P2P_KEY_BYTES = 32;
/** The smallest pairing secret either side accepts. */
export const P2P_MIN_PAIRING_SECRET_BYTES = 16;
export const P2P_AUTH_SCHEME = 'QUORVA-P2P ';
export const P2P_SIGNATURE_HEADER = 'x-quorva-sig';
export const P2P_NONCE_HEADER = 'x-quorva-nonce';
export const P2P_ANSWER_TAG_HEADER = 'x-quorva-answer-sig';
export const P2P_HELLO_PATH = '/p2p/v1/hello';
export const P2P_BOOKS_PATH = '/p2p/v1/books/';

export interface P2pSession {
  sessionId: string;
  sessionKey: Uint8Array;
}

const encoder = new TextEncoder();
const utf8 = (text: string): Uint8Array => encoder.encode(text);

export function concatBytes(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** URL-safe Base64 without padding. */
export function toBase64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** Null when the text is not URL-safe Base64 without padding. */
export function fromBase64Url(text: unknown): Uint8Array | null {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

/** Compared in constant time: equal length, and no byte differs. */
export function equalBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= (a[i] as number) ^ (b[i] as number);
  return diff === 0;
}

export function checkPairingSecret(secret: Uint8Array): void {
  if (secret.length < P2P_MIN_PAIRING_SECRET_BYTES) {
    throw new Error(
      `pairing secret must be at least ${P2P_MIN_PAIRING_SECRET_BYTES} bytes, got ${secret.length}`,
    );
  }
}

/** HKDF-SHA256 of the X25519 shared secret, salted with the pairing secret. */
export function deriveSessionKey(
  ourPrivateKey: Uint8Array,
  theirPublicKey: Uint8Array,
  pairingSecret: Uint8Array,
): Uint8Array {
  const shared = x25519.getSharedSecret(ourPrivateKey, theirPublicKey);
  return hkdf(sha256, shared, pairingSecret, utf8(P2P_KEY_LABEL), P2P_KEY_BYTES);
}

export function clientTag(sessionKey: Uint8Array, bookId: string): Uint8Array {
  return hmac(sha256, sessionKey, concatBytes(utf8('client'), sha256(utf8(bookId))));
}

export function serverTag(sessionKey: Uint8Array, bookId: string, clientNonce: Uint8Array): Uint8Array {
  if (clientNonce.length !== P2P_NONCE_BYTES) {
    throw new Error(`clientNonce must be 16 bytes, got ${clientNonce.length}`);
  }
  return hmac(sha256, sessionKey, concatBytes(utf8('server'), sha256(utf8(bookId)), clientNonce));
}

/** What a request signs besides its path: the headers that change what a write does. */
export interface SignedParts {
  method: string;
  path: string;
  body: Uint8Array;
  timestamp: number;
  nonce: string;
  ifMatch: string;
  ifNoneMatch: string;
  contentType: string;
}

export function requestSignature(sessionKey: Uint8Array, p: SignedParts): string {
  const text = (s: string) => utf8(s);
  const message = concatBytes(
    text(`${p.method.toUpperCase()} ${p.path} `),
    sha256(p.body),
    text(
      ` ${p.timestamp} ${p.nonce}\nif-match:${p.ifMatch}\nif-none-match:${p.ifNoneMatch}\ncontent-type:${p.contentType}`,
    ),
  );
  return bytesToHex(hmac(sha256, sessionKey, message));
}

/**
 * The tag of an answer: its status, the request it answers (method, path, nonce), its entity
 * tag and the digest of its body, so an answer can neither be changed nor given to another
 * request.
 */
export function answerTag(
  sessionKey: Uint8Array,
  a: { status: number; method: string; path: string; nonce: string; etag: string; body: Uint8Array },
): string {
  const message = concatBytes(
    utf8(`answer ${a.status} ${a.method.toUpperCase()} ${a.path} ${a.nonce}\netag:${a.etag}\n`),
    sha256(a.body),
  );
  return bytesToHex(hmac(sha256, sessionKey, message));
}

export function hexToBytes(text: string): Uint8Array | null {
  if (text.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(text)) return null;
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = Number.parseInt(text.slice(i * 2, i * 2 + 2), 16);
  return out;
}

export const sha256Hex = (bytes: Uint8Array): string => bytesToHex(sha256(bytes));
export { utf8 };
