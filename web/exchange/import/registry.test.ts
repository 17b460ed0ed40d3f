import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { enScreens } from '@ui/i18n/dict/en/screens';
import { ruScreens } from '@ui/i18n/dict/ru/screens';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { TEST_CODE } from '../../../tools/layers/check.mjs';
import * as HEADERS from './importers/header-aliases';
import {
  IMPORT_SOURCES,
  IMPORTERS,
  type ImporterEntry,
  KNOWN_SOURCES,
  loadImporter,
  parserFor,
} from './registry';

describe('the importers table', () => {
  it('is what each importer says of itself, and what the tiles say of it', async () => {
    for (const source of KNOWN_SOURCES) {
      const module = (await loadImporter(source)) as unknown as { SOURCE: string; LABEL: string };
      expect([module.SOURCE, module.LABEL]).toEqual([source, IMPORTERS[source].label]);
    }
    for (const { key } of IMPORT_SOURCES) {
      for (const dict of [ruScreens, enScreens]) {
        expect(dict[`import.source.${key}.title`], key).toBeTruthy();
        expect(dict[`import.source.${key}.subtitle`], key).toBeTruthy();
      }
    }
  });

  it('takes no entry without every facet', () => {
    const noDetector = {
      label: 'Новый',
      icon: 'wallet',
      load: () => import('./importers/alzex'),
      needsAccount: false,
    };
    // @ts-expect-error an importer without a detector does not compile
    const entry: ImporterEntry = noDetector;
    expect(entry.label).toBe('Новый');
  });
});

// The array and object literals that name two or more of the keys: a second list beside the table.
function keyLists(text: string, fileName: string, keys: readonly string[]): number[] {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false);
  const named = (n: ts.Node) =>
    ((ts.isStringLiteralLike(n) || ts.isIdentifier(n)) && keys.includes(n.text)) ||
    ((ts.isPropertyAssignment(n) || ts.isShorthandPropertyAssignment(n)) &&
      (ts.isIdentifier(n.name) || ts.isStringLiteralLike(n.name)) &&
      keys.includes(n.name.text));
  const lines: number[] = [];
  const visit = (node: ts.Node) => {
    const items = ts.isArrayLiteralExpression(node)
      ? node.elements
      : ts.isObjectLiteralExpression(node)
        ? node.properties
        : null;
    if (items && items.filter(named).length > 1) {
      lines.push(source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return lines;
}

describe('no second list of the importers', () => {
  it('finds a list of the keys as strings or as names', () => {
    const text =
      "const a = ['zenmoney', 'elba'];\nconst b = { alzex: 1, 'elba': 2 };\nconst c = ['zenmoney'];\n";
    expect(keyLists(text, 'a.ts', KNOWN_SOURCES)).toEqual([1, 2]);
  });

  it('is kept nowhere in the product but the table', () => {
    const web = join(__dirname, '..', '..');
    const found: string[] = [];
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        const rel = `web/${relative(web, path).split('\\').join('/')}`;
        if (entry.isDirectory()) walk(path);
        else if (
          /\.tsx?$/.test(entry.name) &&
          !TEST_CODE.test(rel) &&
          rel !== 'web/exchange/import/registry.ts'
        ) {
          for (const line of keyLists(readFileSync(path, 'utf8'), path, KNOWN_SOURCES))
            found.push(`${rel}:${line}`);
        }
      }
    };
    walk(web);
    expect(found).toEqual([]);
  });
});

describe('shared header aliases', () => {
  it('mix no scripts within a name', () => {
    for (const alias of Object.values(HEADERS).flat()) {
      expect(/[a-z]/i.test(alias) && /[а-яё]/i.test(alias), alias).toBe(false);
    }
  });

  it.each(['coinkeeper', 'alzex'])('%s reads the account a row leaves from "FromAccount"', async (source) => {
    const bytes = new TextEncoder().encode(
      'Date,FromAccount,Amount,Category,Type\n2024-03-15,Карта,-120,Еда,expense\n',
    );
    const result = await parserFor(source)!.parse({ bytes, fileName: `${source}.csv`, hints: {} });
    expect(result.rows.map((r) => r.tx?.accountId)).toEqual(['pending-account:Карта:RUB']);
  });
});
