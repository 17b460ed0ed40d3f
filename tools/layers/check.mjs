// Holds the layers of the web application as the design page states them: which area may import
// which, that screens import neither the shell nor each other's screens, that a screen's component
// takes no code from the repositories (its data comes as props), that actions and screen areas
// reach the database only through the repositories, that only web/host knows how commands travel, that product code
// imports no test code, and that no modules import each other in a circle. Type-only imports count for every rule: a type import names the
// module it leans on as much as a value import does, and a circle of types is still a circle.
// Run: node tools/layers/check.mjs [root]; exits 1 and lists every finding.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

/** The areas whose folders hold screens: none imports the shell. */
export const SCREEN_AREAS = [
  'operations',
  'overview',
  'business',
  'sync',
  'exchange',
  'settings',
  'onboarding',
  'updates',
];

/**
 * The areas below the screens that hold one domain's code and the panels several screens embed
 * (the tax figures and the business passport; the book format that backups and sync snapshots
 * carry). They import no screen area and not the shell, and their components take their data as
 * props as a screen's do.
 */
export const DOMAIN_AREAS = ['tax', 'format'];

/**
 * What each area may import besides packages and itself; every area is named. web/base holds the
 * pure primitives every layer shares. No screen area lists another: what two screens share lives
 * in a domain area, the kit or web/base, and a panel one screen shows of another comes in from the
 * shell as a prop.
 */
export const ALLOWED = {
  base: [],
  host: ['base'],
  ui: ['base'],
  data: ['host', 'base'],
  repositories: ['data', 'host', 'base'],
  tax: ['repositories', 'data', 'ui', 'base'],
  format: ['repositories', 'data', 'host', 'base'],
  sync: ['format', 'repositories', 'data', 'host', 'ui', 'base'],
  exchange: ['format', 'tax', 'repositories', 'data', 'host', 'ui', 'base'],
  operations: ['repositories', 'data', 'host', 'ui', 'base'],
  overview: ['repositories', 'data', 'ui', 'base'],
  business: ['tax', 'repositories', 'data', 'ui', 'base'],
  settings: ['tax', 'repositories', 'data', 'ui', 'base'],
  onboarding: ['repositories', 'data', 'ui', 'base'],
  updates: ['data', 'host', 'ui', 'base'],
  shell: [...SCREEN_AREAS, ...DOMAIN_AREAS, 'repositories', 'data', 'host', 'ui', 'base'],
};

/** Packages that build or run SQL: an action or a screen area that imports one writes its own query. */
const SQL_PACKAGES = ['drizzle-orm', '@host/sql'];

/**
 * The modules that run SQL or hand out the tables a query is built on, however the import spells
 * them: `../../host/sql` is `@host/sql`, and `db.insert(schema.x)` writes past the journal.
 */
const SQL_MODULES = ['web/host/sql', 'web/data/schema'];

/** Screen areas that still write their own SQL: the sync engine, until it is cut along its seams. */
const SQL_STILL_IN = ['sync'];

const ALIASES = [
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
];
const SOURCE = /\.(ts|tsx|mts|mjs)$/;
/**
 * Tests and their helpers run the real parts together; they are held to circles only. A helper
 * is named `testing.ts` or `testing-<what>.ts` (a fixture `<what>.fixture.ts`); the sync engine's
 * `<what>-harness.ts` too, until it is cut.
 */
export const TEST_CODE = /(\.test\.(ts|tsx|mjs)|\/testing(-[a-z0-9-]+)?\.tsx?|\.fixture\.ts|-harness\.ts)$/;
const EXTENSIONS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

function listSources(dir, out = []) {
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name.startsWith('.')) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) listSources(path, out);
    else if (SOURCE.test(name) && !name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

/** The module's syntax tree: patterns over its text lose imports behind a glob string or after code. */
function parse(text, fileName) {
  const kind = fileName.endsWith('.tsx')
    ? ts.ScriptKind.TSX
    : /\.m?js$/.test(fileName)
      ? ts.ScriptKind.JS
      : ts.ScriptKind.TS;
  return ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false, kind);
}

const allTypes = (elements) => elements.length > 0 && elements.every((e) => e.isTypeOnly);

/** Imports of a module: its specifier, the line, and whether it leaves code at run time. */
export const importsOf = (text, fileName = 'module.ts') => importsIn(parse(text, fileName));

function importsIn(source) {
  const found = [];
  const add = (spec, runtime) => {
    if (!spec || !ts.isStringLiteralLike(spec)) return;
    const line = source.getLineAndCharacterOfPosition(spec.getStart(source)).line + 1;
    found.push({ spec: spec.text, line, runtime });
  };
  const visit = (node) => {
    if (ts.isImportDeclaration(node)) {
      const clause = node.importClause;
      const named = clause?.namedBindings;
      const typeOnly =
        Boolean(clause?.isTypeOnly) ||
        (clause !== undefined &&
          !clause.name &&
          named !== undefined &&
          ts.isNamedImports(named) &&
          allTypes(named.elements));
      add(node.moduleSpecifier, !typeOnly);
    } else if (ts.isExportDeclaration(node)) {
      const named = node.exportClause;
      add(
        node.moduleSpecifier,
        !(node.isTypeOnly || (named && ts.isNamedExports(named) && allTypes(named.elements))),
      );
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      add(node.moduleReference.expression, !node.isTypeOnly);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      add(node.arguments[0], true);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      add(node.argument.literal, false);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

/** Whether code (not a comment) names the word, as a name or inside a string. */
function mentions(source, word) {
  const pattern = new RegExp(`\\b${word}\\b`);
  let seen = false;
  const visit = (node) => {
    if (seen) return;
    if (ts.isIdentifier(node) || ts.isPrivateIdentifier(node)) seen = node.text === word;
    else if (ts.isStringLiteralLike(node) || ts.isTemplateLiteralToken(node)) seen = pattern.test(node.text);
    if (!seen) ts.forEachChild(node, visit);
  };
  visit(source);
  return seen;
}

function areaOf(root, file) {
  const parts = relative(root, file).split(/[\\/]/);
  return parts[0] === 'web' && parts.length > 2 ? parts[1] : null;
}

function resolveSpec(root, from, spec) {
  let base = null;
  const alias = /^@([a-z]+)\/(.*)$/.exec(spec);
  if (alias && ALIASES.includes(alias[1])) base = join(root, 'web', alias[1], alias[2]);
  else if (spec.startsWith('.')) base = resolve(dirname(from), spec);
  if (base === null) return null;
  for (const ext of EXTENSIONS) {
    const candidate = base + ext;
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // try the next form
    }
  }
  return base;
}

/** A screen or domain area that the table above lets import a screen area: the line became a web. */
export function screenArrows(allowed = ALLOWED) {
  return Object.entries(allowed).flatMap(([area, targets]) =>
    SCREEN_AREAS.includes(area) || DOMAIN_AREAS.includes(area)
      ? targets
          .filter((t) => SCREEN_AREAS.includes(t))
          .map((t) => `web/${area} may not import the screen area web/${t}`)
      : [],
  );
}

export function checkLayers(root) {
  const findings = [...screenArrows()];
  const webRoot = join(root, 'web');
  const files = listSources(webRoot);
  const graph = new Map();
  for (const file of files) {
    const rel = relative(root, file).split('\\').join('/');
    const area = areaOf(root, file);
    const source = parse(readFileSync(file, 'utf8'), file);
    const edges = [];
    const test = TEST_CODE.test(rel);
    if (area !== 'host' && !test && mentions(source, 'messageHandlers')) {
      findings.push(`${rel}: only web/host knows how commands travel (messageHandlers)`);
    }
    const action = /^web\/shell\/actions\//.test(rel);
    const screenArea = SCREEN_AREAS.includes(area) && !SQL_STILL_IN.includes(area);
    const screenComponent =
      (SCREEN_AREAS.includes(area) || DOMAIN_AREAS.includes(area)) && rel.endsWith('.tsx');
    for (const imp of importsIn(source)) {
      if (area !== 'host' && !test && imp.runtime && imp.spec === '@host/headless') {
        findings.push(`${rel}:${imp.line}: only web/host knows how commands travel (${imp.spec})`);
      }
      const target = resolveSpec(root, file, imp.spec);
      const targetRel = target === null ? null : relative(root, target).split('\\').join('/');
      const sql =
        SQL_PACKAGES.some((p) => imp.spec === p || imp.spec.startsWith(`${p}/`)) ||
        (targetRel !== null && SQL_MODULES.includes(targetRel.replace(/(\/index)?\.tsx?$/, '')));
      if (action && !test && sql) {
        findings.push(
          `${rel}:${imp.line}: actions reach the database only through web/repositories (${imp.spec})`,
        );
      }
      if (screenArea && !test && sql) {
        findings.push(
          `${rel}:${imp.line}: a screen area reaches the database only through web/repositories (${imp.spec})`,
        );
      }
      if (target === null) continue;
      const targetArea = areaOf(root, target);
      // The rules below skip test code, so product code that took a test helper would take its
      // imports past them.
      if (!test && TEST_CODE.test(targetRel)) {
        findings.push(`${rel}:${imp.line}: product code imports no test code (${imp.spec})`);
      }
      if (action && !test && targetRel.startsWith('web/shell/controller')) {
        findings.push(
          `${rel}:${imp.line}: an action names its narrow host, not the root controller (${imp.spec})`,
        );
      }
      if (!test && area && targetArea && targetArea !== area) {
        const allowed = ALLOWED[area];
        if (!allowed) findings.push(`${rel}:${imp.line}: web/${area} is no area the layers know`);
        else if (!allowed.includes(targetArea))
          findings.push(`${rel}:${imp.line}: web/${area} may not import web/${targetArea} (${imp.spec})`);
        else if (screenComponent && imp.runtime && targetArea === 'repositories')
          findings.push(
            `${rel}:${imp.line}: a screen takes its data as props, not code from web/repositories (${imp.spec})`,
          );
      }
      edges.push(target);
    }
    graph.set(file, edges);
  }
  for (const cycle of circles(graph)) {
    findings.push(`import circle: ${cycle.map((f) => relative(root, f).split('\\').join('/')).join(' -> ')}`);
  }
  return findings;
}

/** Strongly connected groups of more than one module (Tarjan), each as one of its cycles. */
function circles(graph) {
  let index = 0;
  const stack = [];
  const meta = new Map();
  const out = [];
  const visit = (v) => {
    meta.set(v, { index, low: index, onStack: true });
    index++;
    stack.push(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!meta.has(w)) {
        visit(w);
        meta.get(v).low = Math.min(meta.get(v).low, meta.get(w).low);
      } else if (meta.get(w).onStack) meta.get(v).low = Math.min(meta.get(v).low, meta.get(w).index);
    }
    if (meta.get(v).low === meta.get(v).index) {
      const group = [];
      let w;
      do {
        w = stack.pop();
        meta.get(w).onStack = false;
        group.push(w);
      } while (w !== v);
      if (group.length > 1) out.push(cycleWithin(graph, new Set(group), v));
    }
  };
  for (const v of graph.keys()) if (!meta.has(v)) visit(v);
  return out;
}

function cycleWithin(graph, group, start) {
  const path = [start];
  const seen = new Set([start]);
  let v = start;
  for (;;) {
    const next = (graph.get(v) ?? []).find((w) => group.has(w));
    if (next === undefined) return path;
    path.push(next);
    if (seen.has(next)) return path.slice(path.indexOf(next));
    seen.add(next);
    v = next;
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..'));
  const findings = checkLayers(root);
  for (const f of findings) console.error(f);
  if (findings.length > 0) {
    console.error(`layers: ${findings.length} finding(s)`);
    process.exit(1);
  }
  console.log('layers: ok');
}
