import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, expect, it } from 'vitest';
import { checkLayers, importsOf } from './check.mjs';

let root: string | null = null;
afterEach(() => {
  if (root) rmSync(root, { recursive: true, force: true });
  root = null;
});

function tree(files: Record<string, string>): string {
  root = mkdtempSync(join(tmpdir(), 'layers-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

it('reads static, re-exported and dynamic imports, and tells type-only ones apart', () => {
  const found = importsOf(`import { a } from './a';
import type { B } from './b';
import { type C, type D } from './c';
export { e } from './e';
export type { F } from './f';
// import { g } from './commented';
const h = await import('./h');`);
  expect(found.map((f) => [f.spec, f.runtime])).toEqual([
    ['./a', true],
    ['./b', false],
    ['./c', false],
    ['./e', true],
    ['./f', false],
    ['./h', true],
  ]);
});

it('flags each layer crossing, transports outside the host, and circles hidden by dynamic imports', () => {
  const findings = checkLayers(
    tree({
      'web/ui/button.tsx': "import { listAccounts } from '@repositories/accounts';\n",
      'web/data/seed.ts': "import { createBook } from '@repositories/books';\n",
      'web/repositories/accounts.ts':
        "import { emptyPlan } from '@sync/apply-plan';\nexport const listAccounts = 1;\n",
      'web/repositories/books.ts':
        "import type { Plan } from '@sync/apply-plan';\nexport const createBook = 1;\n",
      'web/repositories/a.ts': "export const run = () => import('./b');\n",
      'web/repositories/b.ts': "import { run } from './a';\n",
      'web/sync/apply-plan.ts': 'export const emptyPlan = 1;\n',
      'web/shell/app.ts': "import { h } from '@host/headless';\nwindow.webkit.messageHandlers.x;\n",
      'web/host/headless.ts': 'export const h = 1;\n',
      'web/ui/button.test.tsx': "import { listAccounts } from '@repositories/accounts';\n",
      'web/sync/testing.ts': "import { h } from '@host/headless';\n",
    }),
  );
  expect(findings.sort()).toEqual(
    [
      'web/ui/button.tsx:1: web/ui may not import web/repositories (@repositories/accounts)',
      'web/data/seed.ts:1: web/data may not import web/repositories (@repositories/books)',
      'web/repositories/accounts.ts:1: web/repositories may not import web/sync (@sync/apply-plan)',
      'web/repositories/books.ts:1: web/repositories may not import web/sync (@sync/apply-plan)',
      'web/shell/app.ts: only web/host knows how commands travel (messageHandlers)',
      'web/shell/app.ts:1: only web/host knows how commands travel (@host/headless)',
      expect.stringMatching(/^import circle: web\/repositories\/[ab]\.ts -> web\/repositories\/[ab]\.ts -> /),
    ].sort(),
  );
});

it('lets every layer import web/base and web/base import no other layer', () => {
  const findings = checkLayers(
    tree({
      'web/base/search-text.ts': 'export const normalizeSearchText = (t) => t;\n',
      'web/base/icon-keys.ts': "import { isColorId } from './color-keys';\nimport { t } from '@ui/i18n';\n",
      'web/base/color-keys.ts': "import { json } from '@data/json';\nexport const isColorId = 1;\n",
      'web/ui/pickers.tsx': "import { normalizeSearchText } from '@base/search-text';\n",
      'web/ui/quick-create.tsx': "import { isValidInn } from '@data/requisites';\n",
      'web/data/search.ts': "export { normalizeSearchText } from '@base/search-text';\n",
      'web/data/seed/load.ts': "export * from '@repositories/seed/load';\n",
      'web/repositories/registries.ts':
        "export { isIconKey } from '@base/icon-keys';\nexport { isColorId } from '@ui/palette-registry';\n",
      'web/host/app.ts': "import { isColorId } from '@base/color-keys';\n",
    }),
  );
  expect(findings.sort()).toEqual(
    [
      'web/base/color-keys.ts:1: web/base may not import web/data (@data/json)',
      'web/base/icon-keys.ts:2: web/base may not import web/ui (@ui/i18n)',
      'web/data/seed/load.ts:1: web/data may not import web/repositories (@repositories/seed/load)',
      'web/repositories/registries.ts:2: web/repositories may not import web/ui (@ui/palette-registry)',
      'web/ui/quick-create.tsx:1: web/ui may not import web/data (@data/requisites)',
    ].sort(),
  );
});
