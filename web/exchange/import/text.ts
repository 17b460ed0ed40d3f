// What every reader does to the text it takes from a file: control characters other than TAB,
// LF and CR have no meaning in a name or a note, and a NUL cannot pass through the database
// bridge, so they are dropped before a cell reaches anything else.

// biome-ignore lint/suspicious/noControlCharactersInRegex: these are the characters removed
const C0_CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;

export function dropControls(text: string): string {
  // Most cells have none: a test first keeps the common path free of copies.
  C0_CONTROLS.lastIndex = 0;
  return C0_CONTROLS.test(text) ? text.replace(C0_CONTROLS, '') : text;
}
