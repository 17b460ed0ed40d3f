// The top-level members of a document's UTF-8 text, found without parsing the values: a reader
// that needs two members of a large document parses those alone instead of the whole text.
// Only the members asked for are parsed, so only they are checked as JSON; the rest is checked
// for its structure (balanced brackets, closed strings), enough to find where each member ends.

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;

const isBlank = (c: number | undefined) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

function skipBlanks(b: Uint8Array, at: number): number {
  while (isBlank(b[at])) at++;
  return at;
}

/** Past the string that opens at `at`, or -1 when it never closes. */
function skipString(b: Uint8Array, at: number): number {
  const n = b.length;
  for (let i = at + 1; i < n; i++) {
    const c = b[i];
    if (c === BACKSLASH) i++;
    else if (c === QUOTE) return i + 1;
  }
  return -1;
}

/** Past the value that starts at `at`, or -1 when its structure does not hold. */
function skipValue(b: Uint8Array, at: number): number {
  const first = b[at];
  if (first === QUOTE) return skipString(b, at);
  if (first !== OPEN_OBJECT && first !== OPEN_ARRAY) {
    let i = at;
    for (; i < b.length; i++) {
      const c = b[i];
      if (c === COMMA || c === CLOSE_OBJECT || c === CLOSE_ARRAY || isBlank(c)) break;
    }
    return i > at ? i : -1;
  }
  // Brackets of both kinds on one stack, as a bit per level: 1 for an object.
  const kinds: number[] = [];
  const n = b.length;
  for (let i = at; i < n; i++) {
    const c = b[i];
    if (c === QUOTE) {
      i = skipString(b, i);
      if (i < 0) return -1;
      i--;
    } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
      kinds.push(c === OPEN_OBJECT ? 1 : 0);
    } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
      if (kinds.pop() !== (c === CLOSE_OBJECT ? 1 : 0)) return -1;
      if (kinds.length === 0) return i + 1;
    }
  }
  return -1;
}

/**
 * Where each top-level member's value lies ([start, end) in bytes), by name; a name given twice
 * keeps its last value, as JSON.parse does. Null when the text is not one object.
 */
export function topLevelMembers(b: Uint8Array): Map<string, [number, number]> | null {
  const decoder = new TextDecoder('utf-8');
  const out = new Map<string, [number, number]>();
  let i = skipBlanks(b, 0);
  if (b[i] !== OPEN_OBJECT) return null;
  i = skipBlanks(b, i + 1);
  if (b[i] === CLOSE_OBJECT) return skipBlanks(b, i + 1) === b.length ? out : null;
  for (;;) {
    if (b[i] !== QUOTE) return null;
    const keyEnd = skipString(b, i);
    if (keyEnd < 0) return null;
    let key: unknown;
    try {
      key = JSON.parse(decoder.decode(b.subarray(i, keyEnd)));
    } catch {
      return null;
    }
    i = skipBlanks(b, keyEnd);
    if (b[i] !== COLON) return null;
    const start = skipBlanks(b, i + 1);
    const end = skipValue(b, start);
    if (end < 0) return null;
    out.set(key as string, [start, end]);
    i = skipBlanks(b, end);
    if (b[i] === COMMA) {
      i = skipBlanks(b, i + 1);
      continue;
    }
    if (b[i] !== CLOSE_OBJECT) return null;
    return skipBlanks(b, i + 1) === b.length ? out : null;
  }
}

/** The member's value parsed, undefined when absent; a value that is not JSON throws. */
export function parseMember(b: Uint8Array, members: Map<string, [number, number]>, name: string): unknown {
  const span = members.get(name);
  if (!span) return undefined;
  return JSON.parse(new TextDecoder('utf-8').decode(b.subarray(span[0], span[1])));
}
