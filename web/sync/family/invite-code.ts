// Invitation codes: a fixed prefix and the service's one-time token.
export const INVITE_CODE_PREFIX = 'QRVLX3-';
export const INVITE_TTL_MS = 86_400_000;
const TOKEN = /^[A-Za-z0-9_-]{20,80}$/;

export class InvalidInviteError extends Error {
  override name = 'InvalidInviteError';
  constructor(message = 'Невалидный invite-код') {
    super(message);
  }
}

export function formatInviteCode(serverToken: string): string {
  const token = serverToken.trim();
  if (!TOKEN.test(token)) {
    throw new Error(`server token must match base64url /^[A-Za-z0-9_-]{20,80}$/ (got ${token.length} chars)`);
  }
  return INVITE_CODE_PREFIX + token;
}

export function parseInviteCode(text: string): { token: string } {
  const code = text.trim();
  if (code.slice(0, INVITE_CODE_PREFIX.length).toUpperCase() !== INVITE_CODE_PREFIX) {
    throw new InvalidInviteError('Код должен начинаться с QRVLX3-');
  }
  const token = code.slice(INVITE_CODE_PREFIX.length);
  if (!TOKEN.test(token)) {
    throw new InvalidInviteError('Невалидный токен в QRVLX3-коде — проверьте, что код скопирован полностью');
  }
  return { token };
}
