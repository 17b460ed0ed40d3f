// A transfer's title in the latest operations names the other account in the window's language.
import { ensureLocaleLoaded, translatorFor } from '@ui/i18n';
import { beforeAll, expect, it } from 'vitest';
import { operationTitle } from './recent-row';

beforeAll(() => ensureLocaleLoaded('en'));

it.each([
  ['ru', -500, 'Перевод со счёта «Карта»'],
  ['ru', 500, 'Перевод на счёт «Карта»'],
  ['en', -500, 'Transfer from “Карта”'],
  ['en', 500, 'Transfer to “Карта”'],
])('a transfer of %s %i is titled %s', (locale, amount, title) => {
  const tx = { id: '1', amount_minor: amount, description: null, kind: 'transfer' };
  expect(
    operationTitle({
      tx,
      category: null,
      counterparty: null,
      isTransfer: true,
      accountName: 'Карта',
      t: translatorFor(locale),
    }),
  ).toBe(title);
});
