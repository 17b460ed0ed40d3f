// Invitation codes: a fixed prefix and the service's one-time token, and after a dot the
// fingerprint of the owner's key where her device signs: the joining device trusts the book's
// keys by it, never by what the storage says alone.
export const INVITE_CODE_PREFIX = 'QRVLX3-';
export const INVITE_TTL_MS = 86_400_000;
const TOKEN = /^[A-Za-z0-9_-]{20,80}$/;

export class InvalidInviteError extends Error {
  override name = 'InvalidInviteError';
  constructor(message = 'Невалидный invite-код') {
    super(message);
  }
}

const FINGERPRINT = /^[0-9a-f]{32}$/;

/** The fingerprint as a code carries it: its 32 hex digits without the dashes people read. */
const fingerprintInCode = (fingerprint: string) => fingerprint.replaceAll('-', '');
const fingerprintFromCode = (hex: string) => (hex.match(/.{4}/g) as string[]).join('-');

export function formatInviteCode(serverToken: string, ownerKeyFingerprint?: string | null): string {
  const token = serverToken.trim();
  if (!TOKEN.test(token)) {
    throw new Error(`server token must match base64url /^[A-Za-z0-9_-]{20,80}$/ (got ${token.length} chars)`);
  }
  if (!ownerKeyFingerprint) return INVITE_CODE_PREFIX + token;
  const hex = fingerprintInCode(ownerKeyFingerprint);
  if (!FINGERPRINT.test(hex)) throw new Error('owner key fingerprint must be 32 hex digits');
  return `${INVITE_CODE_PREFIX}${token}.${hex}`;
}

export function parseInviteCode(text: string): { token: string; ownerKeyFingerprint?: string } {
  // A messenger wraps a long code and people read it out in groups: no whitespace is ever part of it.
  const code = text.replace(/\s+/g, '');
  if (code.slice(0, INVITE_CODE_PREFIX.length).toUpperCase() !== INVITE_CODE_PREFIX) {
    throw new InvalidInviteError('Код должен начинаться с QRVLX3-');
  }
  const [token = '', hex, ...rest] = code.slice(INVITE_CODE_PREFIX.length).split('.');
  if (!TOKEN.test(token) || rest.length > 0 || (hex !== undefined && !FINGERPRINT.test(hex.toLowerCase()))) {
    throw new InvalidInviteError('Невалидный токен в QRVLX3-коде — проверьте, что код скопирован полностью');
  }
  return hex === undefined
    ? { token }
    : { token, ownerKeyFingerprint: fingerprintFromCode(hex.toLowerCase()) };
}
