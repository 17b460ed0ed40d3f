// A set the product has several of is declared once, as a table; every other list of it is read
// from that table. This refuses a second literal list: an array, an object or a union type in
// product code that spells out every key of a table. Tests and fixtures pin such lists by hand on
// purpose and are not read.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { CURRENCIES } from '@base/currencies';
import { IMPORTERS } from '@exchange/import/registry';
import { TABS } from '@shell/tabs';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const ROOT = join(__dirname, '..');

interface KeyTable {
  /** The constant that declares the set; its own literal is the one list allowed. */
  name: string;
  keys: readonly string[];
}

const TABLES: readonly KeyTable[] = [
  { name: 'TABS', keys: Object.keys(TABS) },
  { name: 'CURRENCIES', keys: Object.keys(CURRENCIES) },
  { name: 'IMPORTERS', keys: Object.keys(IMPORTERS) },
];

const unwrap = (node: ts.Expression): ts.Expression =>
  ts.isAsExpression(node) || ts.isSatisfiesExpression(node) || ts.isParenthesizedExpression(node)
    ? unwrap(node.expression)
    : node;

function namesIn(node: ts.Node): string[] | null {
  if (ts.isArrayLiteralExpression(node)) {
    // A list of records names its keys in the records' fields: [{ code: 'RUB', … }, …].
    return node.elements.flatMap((e) =>
      ts.isStringLiteralLike(e)
        ? [e.text]
        : ts.isObjectLiteralExpression(e)
          ? e.properties.flatMap((p) =>
              ts.isPropertyAssignment(p) && ts.isStringLiteralLike(p.initializer) ? [p.initializer.text] : [],
            )
          : [],
    );
  }
  if (ts.isObjectLiteralExpression(node) || ts.isTypeLiteralNode(node)) {
    const names: string[] = [];
    for (const member of ts.isObjectLiteralExpression(node) ? node.properties : node.members) {
      const name = member.name;
      if (name && (ts.isIdentifier(name) || ts.isStringLiteralLike(name))) names.push(name.text);
    }
    return names;
  }
  if (ts.isUnionTypeNode(node)) {
    return node.types.flatMap((t) =>
      ts.isLiteralTypeNode(t) && ts.isStringLiteral(t.literal) ? [t.literal.text] : [],
    );
  }
  return null;
}

/** Where a module spells out every key of a table outside the table's own declaration. */
function secondLists(text: string, fileName: string, tables: readonly KeyTable[]): string[] {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true);
  const own = new Set<ts.Node>();
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer) {
      if (tables.some((t) => t.name === (node.name as ts.Identifier).text)) own.add(unwrap(node.initializer));
    }
    const names = own.has(node) ? null : namesIn(node);
    if (names) {
      const held = new Set(names);
      for (const table of tables) {
        if (table.keys.every((k) => held.has(k))) {
          const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
          found.push(`${fileName}:${line + 1}: every key of ${table.name}`);
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

function productSources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'node_modules') productSources(path, out);
    } else if (/\.tsx?$/.test(name) && !/\.(test|fixture)\.|\.d\.ts$|^testing\.ts$/.test(name))
      out.push(path);
  }
  return out;
}

describe('a second literal list of a table', () => {
  const tables = [{ name: 'COLOURS', keys: ['red', 'green', 'blue'] }];
  it.each([
    ["const C = ['red', 'green', 'blue'];", ['m.ts:1: every key of COLOURS']],
    ["const C = [{ id: 'red', n: 1 }, { id: 'green' }, { id: 'blue' }];", ['m.ts:1: every key of COLOURS']],
    ["const C = { red: 1, 'green': 2, blue: 3, extra: 4 };", ['m.ts:1: every key of COLOURS']],
    ["type C = 'red' | 'green' | 'blue';", ['m.ts:1: every key of COLOURS']],
    ['interface P {}\nfunction f(x: { red: 1; green: 2; blue: 3 }) {}', ['m.ts:2: every key of COLOURS']],
    ['const COLOURS = { red: 1, green: 2, blue: 3 } as const satisfies Record<string, number>;', []],
    ["const C = ['red', 'green'];", []],
    ['const C = { red: 1, green: 2, blue: 3 };\nconst COLOURS = C;', ['m.ts:1: every key of COLOURS']],
  ])('%s', (text, found) => {
    expect(secondLists(text, 'm.ts', tables)).toEqual(found);
  });

  it('is in no product source', () => {
    const found = productSources(join(ROOT, 'web')).flatMap((file) =>
      secondLists(readFileSync(file, 'utf8'), relative(ROOT, file), TABLES),
    );
    expect(found).toEqual([]);
  });
});
