// The import wizard's end-to-end steps: the wizard opened from the palette, buttons clicked by
// their text, the page's text waited for.
import { CTRL, ENTER, keys } from './driver.mjs';
import { waitFor } from './harness.mjs';

const xpathText = (text) => `"${text.replaceAll('"', '\\"')}"`;

/** Clicks the enabled button whose whole text is `label` (or that starts with it), once it is there. */
export async function clickButton(s, label, { startsWith = false, timeoutMs = 15000 } = {}) {
  const test = startsWith
    ? `starts-with(normalize-space(), ${xpathText(label)})`
    : `normalize-space()=${xpathText(label)}`;
  const el = await waitFor(
    async () => {
      const found = await s.cmd('POST', '/elements', {
        using: 'xpath',
        value: `//button[${test} and not(@disabled)]`,
      });
      return found[0];
    },
    { what: `the button «${label}»`, timeoutMs },
  );
  await s.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
}

export const bodyText = (s) => s.execute('return document.body.innerText');
export const waitForText = (s, text, timeoutMs = 15000) =>
  waitFor(async () => (await bodyText(s)).includes(text), { what: `the text «${text}»`, timeoutMs });

/** Opens the wizard from the palette, on its first step. */
export async function openWizard(s) {
  await keys(s, { mods: [CTRL], key: 'k' });
  await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
    what: 'the palette search',
  });
  await keys(s, 'Импорт операций', ENTER);
  await waitForText(s, 'Откуда переносите?');
}
