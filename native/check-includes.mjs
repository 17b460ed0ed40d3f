#!/usr/bin/env node
// Holds the host's libraries apart: a file may name only its own library's headers and those of
// the libraries below it. The build refuses most crossings already (each library's include folder
// reaches only what it links); this also catches what an include path cannot: a "../" climb, a
// header named beside a file of another library, and two libraries built from one folder.
//
// Usage: node check-includes.mjs [native folder]; exits 1 and names each crossing.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

// Each library: the folders its sources live in, the prefixes its headers are named by, and the
// libraries it stands on (their own are reached through them). Mirrors the CMake link lines.
export const LIBRARIES = {
  url: { folders: ['url'], names: ['url/'], below: [] },
  config: { folders: ['config'], names: ['config/', 'quorva_config/'], below: ['url'] },
  shell: { folders: ['shell'], names: ['shell/'], below: ['config', 'url'] },
  fs_scope: { folders: ['fs_scope'], names: ['fs_scope/'], below: ['shell', 'config'] },
  services: { folders: ['services'], names: ['services/'], below: ['fs_scope', 'shell', 'config', 'url'] },
  webview: { folders: ['shell/webview'], names: ['shell/webview/'], below: ['shell', 'config', 'url'] },
  migrations: { folders: ['migrations'], names: ['migrations/'], below: [] },
  search_text: { folders: ['search_text'], names: ['search_text/'], below: [] },
  sql_bridge: {
    folders: ['sql_bridge'],
    names: ['sql_bridge/'],
    below: ['fs_scope', 'shell', 'migrations', 'search_text'],
  },
  updater: { folders: ['updater'], names: ['updater/'], below: ['shell', 'config', 'url'] },
  // The executables and their glue: everything.
  core: {
    folders: ['core'],
    names: ['core/'],
    below: ['services', 'sql_bridge', 'updater', 'webview', 'migrations', 'shell', 'config', 'url'],
  },
};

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

function reachable(lib) {
  const seen = new Set([lib]);
  const todo = [lib];
  while (todo.length > 0) {
    for (const next of LIBRARIES[todo.pop()].below) {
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

export function crossings(root) {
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
      else if (!reachable(lib).has(owner)) found.push(`${where}: ${lib} may not include ${owner}`);
    });
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = process.argv[2] ?? dirname(fileURLToPath(import.meta.url));
  const found = crossings(root);
  for (const line of found) console.error(line);
  if (found.length > 0) {
    console.error(`host includes: ${found.length} crossing(s) of the layering`);
    process.exit(1);
  }
  console.log('host includes: every library names only itself and what lies below it');
}
