const BLANKS = new Set([' ', '\u00a0', '\u202f']);

/**
 * The text an amount field keeps: digits and blanks; one sign before any digit; the first decimal
 * separator as typed ("0" put before it when only a sign precedes); any other character becomes the
 * decimal comma while there is none yet, and is dropped afterwards.
 */
export function sanitizeAmountInput(text: string): string {
  let out = '';
  let hasDigit = false;
  let hasSign = false;
  let hasSeparator = false;
  const separator = (ch: string) => {
    if (hasSeparator) return;
    if (!hasDigit) {
      out += '0';
      hasDigit = true;
    }
    out += ch;
    hasSeparator = true;
  };
  for (const ch of text) {
    if (ch >= '0' && ch <= '9') {
      out += ch;
      hasDigit = true;
    } else if (BLANKS.has(ch)) {
      out += ch;
    } else if (ch === '+' || ch === '-') {
      if (!hasDigit && !hasSign && !hasSeparator) {
        out += ch;
        hasSign = true;
      }
    } else if (ch === ',' || ch === '.') {
      separator(ch);
    } else {
      separator(',');
    }
  }
  return out;
}
