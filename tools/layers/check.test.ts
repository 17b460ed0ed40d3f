import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, expect, it } from 'vitest';
import { ALLOWED, checkLayers, importsOf, screenArrows, TEST_CODE } from './check.mjs';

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

it('reads the imports that text patterns lose: after code on a line, behind a glob, in templates', () => {
  const cases: [string, string, boolean][] = [
    ["const a = 1; import { b } from '@exchange/c';", '@exchange/c', true],
    ["const accept = 'image/*';\nimport { b } from '@exchange/c';\n/** doc */", '@exchange/c', true],
    ["// reads a/* paths\nimport { b } from '@exchange/c';\n/** doc */", '@exchange/c', true],
    ["const slashes = /^\\/*/;\nimport { b } from '@exchange/c';\n/** doc */", '@exchange/c', true],
    ['const m = await import(`@exchange/c`);', '@exchange/c', true],
    ["const j = await import('@exchange/c', { with: { type: 'json' } });", '@exchange/c', true],
    ["import type c = require('@exchange/c');", '@exchange/c', false],
    ["let t: import('@exchange/c').T;", '@exchange/c', false],
  ];
  for (const [text, spec, runtime] of cases) {
    expect(
      importsOf(text).map((f) => [f.spec, f.runtime]),
      text,
    ).toEqual([[spec, runtime]]);
  }
  // text that only looks like an import
  expect(importsOf("const s = `\nimport { b } from '@exchange/c';\n`;")).toEqual([]);
  expect(
    checkLayers(
      tree({
        'web/settings/Picker.tsx':
          "const accept = 'image/*';\nimport { b } from '../exchange/c';\n/** doc */\nexport const p = b;\n",
        'web/exchange/c.ts': 'export const b = 1;\n',
      }),
    ),
  ).toEqual(['web/settings/Picker.tsx:2: web/settings may not import web/exchange (../exchange/c)']);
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

it('refuses the arrows the design page forbids, type-only imports included', () => {
  const findings = checkLayers(
    tree({
      'web/shell/humanize.ts': 'export const humanizeError = 1;\n',
      'web/shell/state.ts': 'export type UpdateStatus = 1;\n',
      'web/shell/controller.ts':
        "import { bookActions } from './actions/books';\nexport type RootController = 1;\n",
      'web/settings/BookWizard.tsx': "import { humanizeError } from '@shell/humanize';\n",
      'web/updates/UpdaterPanel.tsx': "import type { UpdateStatus } from '@shell/state';\n",
      'web/updates/FeedbackForm.tsx': "import { formatBytes } from '@settings/backup-rows';\n",
      'web/settings/backup-rows.ts': 'export const formatBytes = 1;\n',
      'web/overview/AccountsScreen.tsx':
        "import { creditUsage } from '@repositories/accounts';\nimport type { AccountRow } from '@repositories/accounts';\n",
      'web/overview/accounts.ts': "import { creditUsage } from '@repositories/accounts';\n",
      'web/repositories/accounts.ts': 'export const creditUsage = 1;\n',
      'web/shell/actions/operations.ts':
        "import { sql } from 'drizzle-orm';\nimport { getAccount } from '@repositories/accounts';\n",
      'web/shell/actions/books.ts':
        "import type { RootController } from '../controller';\nexport const bookActions = 1;\n",
      'web/settings/SettingsScreen.tsx':
        "import { SettingsMobileMenu } from './SettingsMobileMenu';\nexport type SettingsTab = 1;\n",
      'web/settings/SettingsMobileMenu.tsx':
        "import type { SettingsTab } from './SettingsScreen';\nexport const SettingsMobileMenu = 1;\n",
      'web/gallery/page.ts': "import { creditUsage } from '@repositories/accounts';\n",
      'web/shell/actions/books.test.ts': "import { createRootController } from '../controller';\n",
    }),
  );
  const circle = (f: string) => f.startsWith('import circle');
  expect(findings.filter((f) => !circle(f)).sort()).toEqual(
    [
      'web/settings/BookWizard.tsx:1: web/settings may not import web/shell (@shell/humanize)',
      'web/updates/UpdaterPanel.tsx:1: web/updates may not import web/shell (@shell/state)',
      'web/updates/FeedbackForm.tsx:1: web/updates may not import web/settings (@settings/backup-rows)',
      'web/overview/AccountsScreen.tsx:1: a screen takes its data as props, not code from web/repositories (@repositories/accounts)',
      'web/shell/actions/operations.ts:1: actions reach the database only through web/repositories (drizzle-orm)',
      'web/shell/actions/books.ts:1: an action names its narrow host, not the root controller (../controller)',
      'web/gallery/page.ts:1: web/gallery is no area the layers know',
    ].sort(),
  );
  const circles = findings.filter(circle);
  expect(circles).toHaveLength(2);
  expect(circles).toEqual(
    expect.arrayContaining([
      expect.stringMatching(
        /^import circle: (?=.*web\/shell\/controller\.ts)(?=.*web\/shell\/actions\/books\.ts)/,
      ),
      // type-only on one side: a circle all the same
      expect.stringMatching(/^import circle: (?=.*SettingsScreen\.tsx)(?=.*SettingsMobileMenu\.tsx)/),
    ]),
  );
});

it('refuses the arrows between screen areas that the tax area and the shell’s joins replaced', () => {
  const findings = checkLayers(
    tree({
      'web/exchange/registers/kudir.ts':
        "import { percentOf } from '@business/tax-math';\nimport { categoryIdsWithRole } from '@tax/tax-categories';\n",
      'web/settings/BookSettingsForm.tsx':
        "import { BusinessPassportForm } from '@business/BusinessPassportForm';\nimport { EMPTY } from '@tax/BusinessPassportForm';\n",
      'web/overview/AccountDetailScreen.tsx':
        "import { OperationsTable } from '@operations/OperationsTable';\n",
      'web/business/BusinessDashboard.tsx':
        "import { RecentOperationRow } from '@overview/recent-row';\nimport { isUsn } from '@tax/regimes';\n",
      'web/settings/SettingsScreen.tsx': "import type { UpdateStatus } from '@updates/status';\n",
      'web/tax/regimes.ts': "import type { TaxRegime } from '@repositories/rows';\n",
      'web/tax/deadlines.ts': "import { formatDayMonthYear } from '@business/calendar-words';\n",
      'web/tax/BusinessPassportForm.tsx': "import { listAccounts } from '@repositories/accounts';\n",
      'web/shell/areas/account-detail-page.tsx':
        "import { OperationsTable } from '@operations/OperationsTable';\nimport { isUsn } from '@tax/regimes';\n",
    }),
  );
  expect(findings.sort()).toEqual(
    [
      'web/exchange/registers/kudir.ts:1: web/exchange may not import web/business (@business/tax-math)',
      'web/settings/BookSettingsForm.tsx:1: web/settings may not import web/business (@business/BusinessPassportForm)',
      'web/overview/AccountDetailScreen.tsx:1: web/overview may not import web/operations (@operations/OperationsTable)',
      'web/business/BusinessDashboard.tsx:1: web/business may not import web/overview (@overview/recent-row)',
      'web/settings/SettingsScreen.tsx:1: web/settings may not import web/updates (@updates/status)',
      'web/tax/deadlines.ts:1: web/tax may not import web/business (@business/calendar-words)',
      'web/tax/BusinessPassportForm.tsx:1: a screen takes its data as props, not code from web/repositories (@repositories/accounts)',
    ].sort(),
  );
});

it('refuses the arrows the book format, the kit and the shell replaced, and a table that lets one back', () => {
  const findings = checkLayers(
    tree({
      'web/sync/snapshot-codec.ts': "import { TABLE_OF } from '@exchange/format/layouts';\n",
      'web/sync/cloud/orchestrator.ts': "import type { TriggerDeps } from '@exchange/backup/triggers';\n",
      'web/settings/BackupsTab.tsx':
        "import { AutobackupDrawer } from '@exchange/backup/AutobackupDrawer';\n",
      'web/settings/backup-rows.ts': "import type { SnapshotListEntry } from '@exchange/backup/names';\n",
      'web/onboarding/Onboarding.tsx': "import { SocialLoginButtons } from '@sync/screen/auth-widgets';\n",
      'web/onboarding/cloud.ts': "import { AuthClient } from '@sync/cloud/auth-client';\n",
      'web/format/layouts.ts': "import type { ImportBatch } from '@exchange/import/types';\n",
    }),
  );
  expect(findings.sort()).toEqual(
    [
      'web/sync/snapshot-codec.ts:1: web/sync may not import web/exchange (@exchange/format/layouts)',
      'web/sync/cloud/orchestrator.ts:1: web/sync may not import web/exchange (@exchange/backup/triggers)',
      'web/settings/BackupsTab.tsx:1: web/settings may not import web/exchange (@exchange/backup/AutobackupDrawer)',
      'web/settings/backup-rows.ts:1: web/settings may not import web/exchange (@exchange/backup/names)',
      'web/onboarding/Onboarding.tsx:1: web/onboarding may not import web/sync (@sync/screen/auth-widgets)',
      'web/onboarding/cloud.ts:1: web/onboarding may not import web/sync (@sync/cloud/auth-client)',
      'web/format/layouts.ts:1: web/format may not import web/exchange (@exchange/import/types)',
    ].sort(),
  );
  expect(screenArrows()).toEqual([]);
  expect(screenArrows({ ...ALLOWED, settings: [...(ALLOWED.settings ?? []), 'exchange'] })).toEqual([
    'web/settings may not import the screen area web/exchange',
  ]);
});

it('refuses product code that takes a test helper, which the rules would not follow further', () => {
  const findings = checkLayers(
    tree({
      // format may not import exchange, but its test helper is held to circles only
      'web/exchange/backup/store.ts': "import { buildFullBook } from '@format/testing';\n",
      'web/format/testing.ts': "import { SyncScreen } from '@sync/screen/SyncScreen';\n",
      'web/format/paged.test.ts': "import { buildFullBook } from './testing';\n",
      'web/sync/screen/SyncScreen.tsx': 'export const SyncScreen = 1;\n',
    }),
  );
  expect(findings).toEqual([
    'web/exchange/backup/store.ts:1: product code imports no test code (@format/testing)',
  ]);
});

it('refuses SQL in a screen area, a type import too, but not in the repositories, the book format or tests', () => {
  const findings = checkLayers(
    tree({
      'web/business/queries.ts': "import { sql } from 'drizzle-orm';\n",
      'web/exchange/reports/sums.ts': "import type { SQL } from 'drizzle-orm';\n",
      'web/operations/rows.ts': "import { run } from '@host/sql';\n",
      // the same modules spelled by path, and the tables a query builder writes past the journal with
      'web/exchange/export/rows.ts': "import { run } from '../../host/sql';\n",
      'web/overview/writes.ts': "import { schema } from '@data/schema';\n",
      'web/data/schema.ts': 'export const schema = 1;\n',
      'web/repositories/sums.ts': "import { sql } from 'drizzle-orm';\n",
      'web/format/collect.ts': "import { sql } from 'drizzle-orm';\n",
      'web/business/sums.test.ts': "import { sql } from 'drizzle-orm';\n",
      'web/exchange/export/testing-seed.ts': "import { sql } from 'drizzle-orm';\n",
      'web/host/sql.ts': 'export const run = 1;\n',
    }),
  );
  expect(findings.sort()).toEqual(
    [
      'web/business/queries.ts:1: a screen area reaches the database only through web/repositories (drizzle-orm)',
      'web/exchange/reports/sums.ts:1: a screen area reaches the database only through web/repositories (drizzle-orm)',
      'web/operations/rows.ts:1: a screen area reaches the database only through web/repositories (@host/sql)',
      'web/exchange/export/rows.ts:1: a screen area reaches the database only through web/repositories (../../host/sql)',
      'web/overview/writes.ts:1: a screen area reaches the database only through web/repositories (@data/schema)',
    ].sort(),
  );
});

it('knows test support by its name', () => {
  const cases: [string, boolean][] = [
    ['web/data/testing.ts', true],
    ['web/settings/testing.tsx', true],
    ['web/business/testing-screens.ts', true],
    ['web/host/testing-setup.ts', true],
    ['web/ui/i18n/catalogue.fixture.ts', true],
    ['web/sync/memory-harness.ts', true],
    ['web/operations/list.test.tsx', true],
    ['web/business/screen-testing.ts', false],
    ['web/exchange/import/testing-words.md', false],
    ['web/business/testing/index.ts', false],
    ['web/shell/attesting.ts', false],
  ];
  expect(cases.map(([path]) => [path, TEST_CODE.test(path)])).toEqual(cases);
});

it('names every area of the tree', () => {
  const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
  const areas = readdirSync(web).filter((name) => statSync(join(web, name)).isDirectory());
  expect(areas.filter((a) => !(a in ALLOWED))).toEqual([]);
});
