// Every screen's title at one size: the screens take their header from the kit. The list below is
// exact, so a screen that sets a title of its own shows here.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { expect, it } from 'vitest';

const WEB = join(__dirname, '..');

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (name.endsWith('.tsx') && !name.includes('.test.')) out.push(path);
  }
  return out;
}

// Titles that are no screen header: the business dashboard's narrow card, the fatal error page,
// the placeholder of a screen not built, the first-start flow's steps.
const OWN_TITLES = [
  'business/BusinessDashboard.tsx',
  'onboarding/Onboarding.tsx',
  'shell/screens.tsx',
  'shell/views/FatalErrorScreen.tsx',
];

it('leaves a title of its own only to what is no screen header', () => {
  const own = sources(WEB)
    .map((f) => relative(WEB, f))
    .filter((f) => f !== 'ui/screen-header.tsx' && /<h1[\s>]/.test(readFileSync(join(WEB, f), 'utf8')));
  expect(own.sort()).toEqual(OWN_TITLES);
});

it('sets no title at the larger heading size outside the first-start flow', () => {
  const larger = sources(WEB)
    .map((f) => relative(WEB, f))
    .filter(
      (f) => !f.startsWith('onboarding/') && /<h1 className="t-h1"/.test(readFileSync(join(WEB, f), 'utf8')),
    );
  expect(larger).toEqual([]);
});
