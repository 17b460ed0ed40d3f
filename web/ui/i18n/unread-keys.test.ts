// Which English texts does no code read? A key counts as read when the code names it whole (a
// plural key by its base), or builds it from a prefix: `t(`tx-recur.sum.wd.${d}`)` reads every
// key under "tx-recur.sum.wd.", as does 'menu.' + id. The list below is exact, so a key that falls
// out of use shows here: read it where its text is shown, or remove it in both languages.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = join(__dirname, '..', '..');
const DICT_EN = join(__dirname, 'dict', 'en');

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'dict' && name !== 'node_modules') sources(path, out);
    } else if (/\.tsx?$/.test(name) && !/\.test\.|\.fixture\./.test(name)) out.push(path);
  }
  return out;
}

/** The keys the code names whole, and the prefixes it builds keys from. */
function keysReadBy(source: string): { whole: Set<string>; prefixes: string[] } {
  // A module constant holding a key prefix, as in `const K = 'business.dashboard.'`, reads as its text.
  const named = new Map(
    [...source.matchAll(/const (\w+) = '([a-zA-Z][\w.-]*\.)';/g)].map((m) => [m[1]!, m[2]!]),
  );
  const code = source.replace(/\$\{(\w+)\}/g, (all, name: string) => named.get(name) ?? all);
  const whole = new Set([...code.matchAll(/['"`]([a-zA-Z][\w-]*(?:\.[\w-]+)+)['"`]/g)].map((m) => m[1]!));
  const prefixes = new Set([...code.matchAll(/`([a-zA-Z][\w.-]*[.-])\$\{/g)].map((m) => m[1]!));
  for (const m of code.matchAll(/['"]([a-zA-Z][\w.-]*\.)['"]\s*\+/g)) prefixes.add(m[1]!);
  return { whole, prefixes: [...prefixes] };
}

function unreadKeys(keys: readonly string[], code: string): string[] {
  const { whole, prefixes } = keysReadBy(code);
  return keys.filter((key) => {
    const base = key.replace(/_(one|few|many|other)$/, '');
    return !whole.has(key) && !whole.has(base) && !prefixes.some((p) => base.startsWith(p));
  });
}

// Kept though no screen reads them: the runtime's plural rules are checked on these texts.
const UNREAD = ['menu.unit.budgets_one', 'menu.unit.budgets_other'];

describe('English texts no code reads', () => {
  it('recognises whole keys, plural bases and built prefixes', () => {
    const code =
      "const K = 'k.'; t('a.b'); t('c.d', { count }); t(`e.f.${x}`); t('g.' + y); t(`${K}m`); t(`p.q-${d}`);";
    const keys = ['a.b', 'c.d_one', 'e.f.g', 'g.h', 'i.j', 'k.m', 'k.n', 'p.q-7d'];
    expect(unreadKeys(keys, code)).toEqual(['i.j', 'k.n']);
  });

  it('are exactly the listed ones', () => {
    const code = sources(WEB)
      .map((f) => readFileSync(f, 'utf8'))
      .join('\n');
    const keys = readdirSync(DICT_EN).flatMap((f) =>
      [...readFileSync(join(DICT_EN, f), 'utf8').matchAll(/^\s*'([^']+)':/gm)].map((m) => m[1]!),
    );
    expect(unreadKeys(keys, code).sort()).toEqual([...UNREAD].sort());
  });
});
