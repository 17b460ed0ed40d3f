#!/usr/bin/env node
// Holds the host's libraries apart: a file may name only its own library's headers and those of
// the libraries below it. The build refuses most crossings already (each library's include folder
// reaches only what it links); this also catches what an include path cannot: a "../" climb, a
// header named beside a file of another library, and two libraries built from one folder.
//
// Usage: node check-includes.mjs <links file> [native folder]; exits 1 and names each crossing.
// The links file is the build's (host-links.txt in the build folder): "target=lib;lib;…" a line.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

// Each library: the folders its sources live in, the prefixes its headers are named by, and the
// build's targets made from it. What it stands on is what those targets link.
export const LIBRARIES = {
  url: { folders: ['url'], names: ['url/'], targets: ['quorva_url'] },
  config: {
    folders: ['config'],
    names: ['config/', 'quorva_config/'],
    targets: ['quorva_config', 'quorva_permissions', 'quorva_builtin'],
  },
  shell: { folders: ['shell'], names: ['shell/'], targets: ['quorva_shell'] },
  fs_scope: { folders: ['fs_scope'], names: ['fs_scope/'], targets: ['quorva_fs_scope'] },
  services: {
    folders: ['services'],
    names: ['services/'],
    targets: ['quorva_services', 'quorva_services_gtk'],
  },
  webview: { folders: ['shell/webview'], names: ['shell/webview/'], targets: ['quorva_webview'] },
  migrations: { folders: ['migrations'], names: ['migrations/'], targets: ['quorva_migrations'] },
  search_text: { folders: ['search_text'], names: ['search_text/'], targets: ['quorva_search_text'] },
  sql_bridge: { folders: ['sql_bridge'], names: ['sql_bridge/'], targets: ['quorva_sql_bridge'] },
  updater: { folders: ['updater'], names: ['updater/'], targets: ['quorva_updater'] },
  // The executables and their glue.
  core: {
    folders: ['core'],
    names: ['core/'],
    targets: ['quorva_core', 'quorva_logging', 'quorva', 'quorva-headless'],
  },
};

// What each library stands on, from the build's links; a target of the build the table does not
// know, or one of the table the build does not make, is a fault of the table.
export function layering(linksText) {
  const owner = new Map();
  for (const [lib, l] of Object.entries(LIBRARIES)) for (const t of l.targets) owner.set(t, lib);
  const faults = [];
  const below = Object.fromEntries(Object.keys(LIBRARIES).map((lib) => [lib, new Set()]));
  const seen = new Set();
  for (const line of linksText.split('\n')) {
    if (!line.trim()) continue;
    const [target, links = ''] = line.split('=');
    const lib = owner.get(target);
    if (!lib) {
      faults.push(`the build's ${target} is in no library of the check`);
      continue;
    }
    seen.add(target);
    for (const link of links.split(';')) {
      if (!link.startsWith('quorva')) continue;
      const to = owner.get(link);
      if (!to) faults.push(`${target} links ${link}, which is in no library of the check`);
      else if (to !== lib) below[lib].add(to);
    }
  }
  for (const t of owner.keys()) if (!seen.has(t)) faults.push(`the build makes no ${t}`);
  return { below, faults };
}

// Tests and the fuzz harness reach across on purpose; generated files have no include lines.
const SKIPPED = ['tests'];
const SOURCE = /\.(cpp|h|inc)$/;
const INCLUDE = /^\s*#\s*include\s*(["<])([^">]+)[">]/;

// The longest match wins: shell/webview is not the shell.
function longest(entries, path) {
  let best = null;
  for (const [lib, prefix] of entries) {
    if (path.startsWith(prefix) && (!best || prefix.length > best[1].length)) best = [lib, prefix];
  }
  return best?.[0] ?? null;
}

const folderEntries = Object.entries(LIBRARIES).flatMap(([lib, l]) => l.folders.map((f) => [lib, `${f}/`]));
const nameEntries = Object.entries(LIBRARIES).flatMap(([lib, l]) => l.names.map((n) => [lib, n]));

function reachable(below, lib) {
  const seen = new Set([lib]);
  const todo = [lib];
  while (todo.length > 0) {
    for (const next of below[todo.pop()]) {
      if (!seen.has(next)) {
        seen.add(next);
        todo.push(next);
      }
    }
  }
  return seen;
}

function* sources(root, dir = root) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const rel = relative(root, path).split(sep).join('/');
    if (SKIPPED.includes(rel)) continue;
    if (statSync(path).isDirectory()) yield* sources(root, path);
    else if (SOURCE.test(name)) yield rel;
  }
}

export function crossings(root, below) {
  const found = [];
  for (const file of sources(root)) {
    const lib = longest(folderEntries, file);
    const lines = readFileSync(join(root, file), 'utf8').split('\n');
    lines.forEach((line, i) => {
      const m = INCLUDE.exec(line);
      if (!m) return;
      const [, quote, name] = m;
      const where = `${file}:${i + 1}: "${name}"`;
      if (name.split('/').includes('..')) {
        found.push(`${where} climbs out of its folder`);
        return;
      }
      const owner = longest(nameEntries, name);
      if (!owner) {
        // A system header, or a private one beside the file.
        if (quote === '"' && name.includes('/')) found.push(`${where} names no library`);
        return;
      }
      if (!lib) found.push(`${where} is in a folder of no library`);
      else if (!reachable(below, lib).has(owner)) found.push(`${where}: ${lib} may not include ${owner}`);
    });
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [linksFile, rootArg] = process.argv.slice(2);
  if (!linksFile) {
    console.error('usage: check-includes.mjs <links file> [native folder]');
    process.exit(2);
  }
  const root = rootArg ?? dirname(fileURLToPath(import.meta.url));
  const { below, faults } = layering(readFileSync(linksFile, 'utf8'));
  const found = [...faults, ...crossings(root, below)];
  for (const line of found) console.error(line);
  if (found.length > 0) {
    console.error(`host includes: ${found.length} crossing(s) of the layering`);
    process.exit(1);
  }
  console.log('host includes: every library names only itself and what lies below it');
}
