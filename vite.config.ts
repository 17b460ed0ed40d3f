import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const areas = [
  'base',
  'host',
  'data',
  'repositories',
  'tax',
  'format',
  'shell',
  'ui',
  'operations',
  'overview',
  'business',
  'sync',
  'exchange',
  'settings',
  'onboarding',
  'updates',
] as const;

export const alias = Object.fromEntries(
  areas.map((a) => [`@${a}`, fileURLToPath(new URL(`./web/${a}`, import.meta.url))]),
);

// Build settings shared with the host's CMake options; the test builds point them at loopback.
const env = process.env;
export const buildSettings = {
  API_BASE: env.QUORVA_API_BASE ?? 'https://api.quorva.app',
  TELEMETRY_BASE: env.QUORVA_TELEMETRY_BASE ?? env.QUORVA_API_BASE ?? 'https://api.quorva.app',
  UPDATE_BASE: env.QUORVA_UPDATE_BASE ?? 'https://updates.quorva.app',
  STORE_BUILD: env.QUORVA_STORE_BUILD === '1',
  SYNC_DEBUG: env.QUORVA_SYNC_DEBUG === '1',
  DOCS_BASE: env.QUORVA_DOCS_BASE ?? 'https://docs.quorva.app',
  ACCOUNT_SITE: env.QUORVA_ACCOUNT_SITE ?? 'https://account.quorva.app',
};

// Tokens travel to the cloud: a plain http: address is for loopback test builds only.
for (const [name, base] of [
  ['QUORVA_API_BASE', buildSettings.API_BASE],
  ['QUORVA_TELEMETRY_BASE', buildSettings.TELEMETRY_BASE],
] as const) {
  if (/^http:/i.test(base) && !/^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?(\/|$)/i.test(base)) {
    throw new Error(`${name} must be https: outside loopback test builds (got ${base})`);
  }
}

// Barrels that only re-export. Marked free of side effects, an import through one links to the
// module that holds the name, so a chunk gets only the kit pieces it uses, not the whole kit.
// The controls re-export the surfaces and the button too: a screen that draws only those does not
// take the form controls. The repositories run nothing when loaded either: the start-up's reads
// then bring only the modules they use, not the writes a repository re-exports beside them.
const PURE_BARRELS =
  /\/web\/((ui|ui\/i18n|exchange\/backup)\/index\.ts|ui\/controls\.tsx|repositories\/[a-z-]+\.ts)$/;

export default defineConfig({
  root: 'web',
  base: '/',
  publicDir: false,
  resolve: { alias },
  define: {
    __QUORVA_BUILD__: JSON.stringify(buildSettings),
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      treeshake: { moduleSideEffects: [{ test: PURE_BARRELS, sideEffects: false }] },
    },
  },
  // The import's worker loads its readers on demand, which only module workers can.
  worker: { format: 'es' },
  server: { port: 1420, strictPort: true },
});
