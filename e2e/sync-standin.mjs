// The cloud stand-in for the end-to-end tests: its TypeScript source turned into a module once
// (it uses node's own modules only), then started on 127.0.0.1.
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import ts from 'typescript';
import { repoRoot } from './harness.mjs';

let module_ = null;

export async function startStandin(options = {}) {
  if (!module_) {
    const source = readFileSync(join(repoRoot, 'tools', 'cloud-standin', 'server.ts'), 'utf8');
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    const file = join(mkdtempSync(join(tmpdir(), 'quorva-standin-')), 'server.mjs');
    writeFileSync(file, outputText);
    module_ = await import(pathToFileURL(file).href);
  }
  return module_.startCloudStandin(options);
}
