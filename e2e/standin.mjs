// The cloud stand-in for end-to-end runs: its TypeScript source, types stripped, loaded into the
// test process, so the tests hold its hooks (mailed codes, users, faults) directly.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import ts from 'typescript';
import { repoRoot } from './harness.mjs';

let loaded;

/** Starts a stand-in on 127.0.0.1; `url` is what the page is pointed at. */
export async function startStandin(options = {}) {
  loaded ??= (async () => {
    const source = readFileSync(join(repoRoot, 'tools', 'cloud-standin', 'server.ts'), 'utf8');
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    const file = join(mkdtempSync(join(tmpdir(), 'quorva-standin-')), 'server.mjs');
    writeFileSync(file, outputText);
    return import(pathToFileURL(file).href);
  })();
  const { startCloudStandin } = await loaded;
  return startCloudStandin(options);
}

/** Points the page at the stand-in; read only while WebDriver drives the page. */
export const pointAtStandin = (session, url) =>
  session.execute('sessionStorage.setItem(arguments[0], arguments[1]);', ['quorva.e2e.api-base', url]);
