// Every screen's title at one size: the screens of the overview and the business book take their
// header from the kit, and no screen sets its title at the larger heading size of its own.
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

it('gives no screen a title of its own at the larger size, nor an overview or business one its own header', () => {
  // The first-start flow is no screen of the shell: its steps open with a larger heading.
  const own = sources(WEB)
    .filter((f) => !relative(WEB, f).startsWith('onboarding/'))
    .flatMap((f) => {
      const text = readFileSync(f, 'utf8');
      const area = relative(WEB, f).split('/')[0];
      const larger = /<h1 className="t-h1"/.test(text);
      const header = (area === 'overview' || area === 'business') && /<header className=/.test(text);
      return larger || header ? [relative(WEB, f)] : [];
    });
  expect(own).toEqual([]);
});
