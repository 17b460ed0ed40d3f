import { describe, expect, test } from 'vitest';
import { keyFingerprint, newDeviceSecret, signerFromSecret } from '../signing';
import { formatInviteCode, InvalidInviteError, parseInviteCode } from './invite-code';

const TOKEN = 'abcdefghijklmnopqrstuvwx_-12';
const fingerprint = keyFingerprint(signerFromSecret(newDeviceSecret()).publicKey);

describe('invitation codes', () => {
  test.each([
    ['a code without a fingerprint', formatInviteCode(TOKEN), { token: TOKEN }],
    [
      'a code with the owner key fingerprint',
      formatInviteCode(TOKEN, fingerprint),
      { token: TOKEN, ownerKeyFingerprint: fingerprint },
    ],
    [
      'the fingerprint in capitals, spaces around',
      `  ${formatInviteCode(TOKEN)}.${fingerprint.replaceAll('-', '').toUpperCase()}  `,
      { token: TOKEN, ownerKeyFingerprint: fingerprint },
    ],
    [
      'a code wrapped over lines, a space before the dot',
      `${formatInviteCode(TOKEN).slice(0, 12)}\n${formatInviteCode(TOKEN).slice(12)} .${fingerprint.replaceAll('-', '')}`,
      { token: TOKEN, ownerKeyFingerprint: fingerprint },
    ],
  ])('%s reads back', (_why, code, expected) => {
    expect(parseInviteCode(code)).toEqual(expected);
  });

  test.each([
    ['a fingerprint cut short', `${formatInviteCode(TOKEN, fingerprint).slice(0, -1)}`],
    ['a fingerprint that is no hex', `${formatInviteCode(TOKEN)}.${'z'.repeat(32)}`],
    ['two dots', `${formatInviteCode(TOKEN, fingerprint)}.00`],
    ['an empty fingerprint', `${formatInviteCode(TOKEN)}.`],
  ])('%s is refused', (_why, code) => {
    expect(() => parseInviteCode(code)).toThrow(InvalidInviteError);
  });
});
