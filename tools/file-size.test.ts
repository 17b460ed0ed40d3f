// The sync engine and the host's SQL bridge stay in files of one idea: a product source file there
// over 1,000 lines is refused, so the next seam is cut before the file grows past reading. Tests
// and their helpers are not held to it.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { expect, test } from 'vitest';
import { TEST_CODE } from './layers/check.mjs';

const ROOT = join(__dirname, '..');
const FOLDERS = ['web/sync', 'native/sql_bridge'];
const MAX_LINES = 1000;
const SOURCE = /\.(ts|tsx|mts|mjs|cpp|cc|h|hpp)$/;
function* sources(dir: string): Generator<string> {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (SOURCE.test(entry.name)) yield path;
  }
}

const lineCount = (text: string) => text.split('\n').length - (text.endsWith('\n') ? 1 : 0);

test(`no product source file in ${FOLDERS.join(' or ')} is over ${MAX_LINES} lines`, () => {
  const over: string[] = [];
  for (const folder of FOLDERS) {
    for (const path of sources(join(ROOT, folder))) {
      const name = relative(ROOT, path).split('\\').join('/');
      if (TEST_CODE.test(`/${name}`)) continue;
      const lines = lineCount(readFileSync(path, 'utf8'));
      if (lines > MAX_LINES) over.push(`${name}: ${lines} lines`);
    }
  }
  expect(over).toEqual([]);
});
