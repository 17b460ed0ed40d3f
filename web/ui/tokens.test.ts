import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { SHARED_TOKENS, sharedTokens, THEMED_TOKENS, themedTokens } from './tokens';

const css = readFileSync(new URL('./styles.css', import.meta.url), 'utf8');

// The formatter rewrites quotes, spacing and leading zeros; compare values in one canonical form.
const canon = (v: string) =>
  v
    .replace(/'/g, '"')
    .replace(/\s+/g, '')
    .replace(/(^|[^\d])\.(\d)/g, '$10.$2');

function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  const out = new Map<string, string>();
  for (const m of body.matchAll(/(--[\w-]+):\s*([^;]+);/g)) out.set(m[1]!, canon(m[2]!));
  return out;
}

describe('design tokens', () => {
  const root = block(':root');
  const dark = block('[data-theme="dark"],\n.theme-dark');

  it('declares 109 tokens on the root, 77 of them redefined by the dark theme', () => {
    expect(root.size).toBe(109);
    expect(dark.size).toBe(77);
    expect(THEMED_TOKENS.length).toBe(77);
    expect(THEMED_TOKENS.length + SHARED_TOKENS.length).toBe(109);
    // The dark theme redefines root tokens only: one of its own would be lost from the lists.
    expect([...dark.keys()].filter((n) => !root.has(n))).toEqual([]);
  });

  it.each([
    ['--paper', '#faf7f2', '#1b1714'],
    ['--btn-primary-bg', '#587a3f', '#52703a'],
    [
      '--sh-1',
      '0 1px 2px rgba(60, 40, 20, 0.04), 0 1px 1px rgba(60, 40, 20, 0.03)',
      '0 1px 2px rgba(0, 0, 0, 0.4), 0 1px 1px rgba(0, 0, 0, 0.3)',
    ],
  ])('reads %s as %s light and %s dark', (name, light, darkValue) => {
    expect(THEMED_TOKENS.find(([n]) => n === name)).toEqual([name, light, darkValue]);
  });

  it('reads a shared value written over several lines as one line, and keeps it out of the themed list', () => {
    const css =
      ':root {\n  --a: #fff;\n  --font:\n    Inter,\n    sans-serif;\n}\n[data-theme="dark"],\n.theme-dark {\n  --a: #000;\n}\n';
    expect(themedTokens(css)).toEqual([['--a', '#fff', '#000']]);
    expect(sharedTokens(css)).toEqual([['--font', 'Inter, sans-serif']]);
  });

  it('ships no font files', () => {
    expect(css).not.toMatch(/@font-face/);
  });

  it('switches to the narrow layout at 768px and settles motion on request', () => {
    expect(css).toContain('@media (max-width: 768px)');
    const reduced = css.slice(css.indexOf('@media (prefers-reduced-motion: reduce)'));
    expect(reduced).toMatch(/animation-duration: 0\.01ms/);
    expect(reduced).toMatch(/\.sa-reveal > \*/);
  });
});

describe('text on the primary button', () => {
  // WCAG relative luminance of an sRGB colour written #rrggbb.
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const c = Number.parseInt(hex.slice(i, i + 2), 16) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
  };
  const contrast = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi! + 0.05) / (lo! + 0.05);
  };
  const token = (name: string) => THEMED_TOKENS.find(([n]) => n === name)!;

  it('reads at 4.5:1 or more in both themes, hovered or not', () => {
    const [, bgLight, bgDark] = token('--btn-primary-bg');
    const [, hoverLight, hoverDark] = token('--btn-primary-bg-hover');
    const [, inkLight, inkDark] = token('--btn-primary-ink');
    expect(contrast(bgLight, inkLight)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(hoverLight, inkLight)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(bgDark, inkDark)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(hoverDark, inkDark)).toBeGreaterThanOrEqual(4.5);
    // The figure of the old light colour, #6b8e4e, for the record: 3.51.
    expect(contrast('#6b8e4e', inkLight).toFixed(2)).toBe('3.51');
  });
});
