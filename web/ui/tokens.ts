// The design tokens of both themes, read from the stylesheet that declares them: the gallery and
// the tests see the values the screens wear, with no second list to keep in step.
import stylesheet from './styles.css?raw';

const ROOT = ':root {';
const DARK = '[data-theme="dark"],\n.theme-dark {';

/** The custom properties declared in the block that opens with `opening`, in their order. */
function declarations(css: string, opening: string): Map<string, string> {
  const start = css.indexOf(opening);
  const out = new Map<string, string>();
  if (start < 0) return out;
  const body = css.slice(start + opening.length, css.indexOf('}', start));
  for (const m of body.matchAll(/(--[\w-]+):\s*([^;]+);/g)) out.set(m[1]!, m[2]!.replace(/\s+/g, ' ').trim());
  return out;
}

/** [token, light value, dark value] for every root token the dark theme redefines. */
export function themedTokens(css: string): (readonly [name: string, light: string, dark: string])[] {
  const dark = declarations(css, DARK);
  return [...declarations(css, ROOT)].flatMap(([name, light]) => {
    const d = dark.get(name);
    return d === undefined ? [] : [[name, light, d] as const];
  });
}

/** [token, value] for the root tokens both themes share: fonts, spacing, radii, motion. */
export function sharedTokens(css: string): (readonly [name: string, value: string])[] {
  const dark = declarations(css, DARK);
  return [...declarations(css, ROOT)].filter(([name]) => !dark.has(name));
}

// Pure, so a bundle that shows no token list leaves the stylesheet's text out.
export const THEMED_TOKENS = /* @__PURE__ */ themedTokens(stylesheet);
export const SHARED_TOKENS = /* @__PURE__ */ sharedTokens(stylesheet);

/** The width at or below which the narrow (mobile) layout applies; view code asks the same query. */
export const MOBILE_MAX_WIDTH = 768;
export const MOBILE_MEDIA_QUERY = '(max-width: 768px)';
export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';
