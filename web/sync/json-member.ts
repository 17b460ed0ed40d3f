// One member of a large JSON document's top-level object, read without building the rest: a
// snapshot's clocks are checked before its rows are, and its rows are most of its text.

const QUOTE = 0x22;
const BACKSLASH = 0x5c;

const bad = (why: string, at: number) => new SyntaxError(`JSON: ${why} at ${at}`);

function skipSpace(text: string, at: number): number {
  let i = at;
  for (;;) {
    const c = text.charCodeAt(i);
    if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) return i;
    i += 1;
  }
}

/** The index after the string that opens at `at`. */
function stringEnd(text: string, at: number): number {
  let from = at + 1;
  for (;;) {
    const q = text.indexOf('"', from);
    if (q < 0) throw bad('unterminated string', at);
    let slashes = 0;
    while (text.charCodeAt(q - 1 - slashes) === BACKSLASH) slashes += 1;
    if (slashes % 2 === 0) return q + 1;
    from = q + 1;
  }
}

/** The index after the value that starts at `at`; containers must close in kind. */
function valueEnd(text: string, at: number): number {
  const first = text.charCodeAt(at);
  if (first === QUOTE) return stringEnd(text, at);
  if (first !== 0x7b && first !== 0x5b) {
    let i = at;
    for (;;) {
      const c = text.charCodeAt(i);
      if (Number.isNaN(c) || c === 0x2c || c === 0x7d || c === 0x5d || c <= 0x20) break;
      i += 1;
    }
    if (i === at) throw bad('value expected', at);
    return i;
  }
  const closers: number[] = [];
  let i = at;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = stringEnd(text, i);
      continue;
    }
    if (c === 0x7b) closers.push(0x7d);
    else if (c === 0x5b) closers.push(0x5d);
    else if (c === 0x7d || c === 0x5d) {
      if (closers.pop() !== c) throw bad('unbalanced', i);
      if (closers.length === 0) return i + 1;
    }
    i += 1;
  }
  throw bad('unterminated value', at);
}

/**
 * The text of the member `key` of the document's top-level object, or null when it has none. A
 * key written twice, or with escapes, is refused: readers may take either of two.
 */
export function topLevelMember(text: string, key: string): string | null {
  let i = skipSpace(text, 0);
  if (text.charCodeAt(i) !== 0x7b) throw bad('object expected', i);
  i = skipSpace(text, i + 1);
  let found: string | null = null;
  if (text.charCodeAt(i) === 0x7d) return null;
  for (;;) {
    if (text.charCodeAt(i) !== QUOTE) throw bad('key expected', i);
    const keyEnd = stringEnd(text, i);
    const name = text.slice(i + 1, keyEnd - 1);
    i = skipSpace(text, keyEnd);
    if (text.charCodeAt(i) !== 0x3a) throw bad('colon expected', i);
    i = skipSpace(text, i + 1);
    const start = i;
    i = valueEnd(text, i);
    const same = name === key || (name.includes('\\') && JSON.parse(`"${name}"`) === key);
    if (same) {
      if (found !== null || name !== key) throw bad(`key ${key} written twice or escaped`, start);
      found = text.slice(start, i);
    }
    i = skipSpace(text, i);
    const c = text.charCodeAt(i);
    if (c === 0x7d) {
      if (skipSpace(text, i + 1) !== text.length) throw bad('text after the object', i + 1);
      return found;
    }
    if (c !== 0x2c) throw bad('comma expected', i);
    i = skipSpace(text, i + 1);
  }
}
