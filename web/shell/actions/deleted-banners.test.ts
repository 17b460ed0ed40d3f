// The banners after a category or a counterparty is deleted, in both languages: the count's form
// follows the number, and the Russian texts stay as they were.
import { changeLanguage, ensureLocaleLoaded } from '@ui/i18n';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { categoryDeletedBanner, counterpartyDeletedBanner } from './overview';

beforeAll(() => ensureLocaleLoaded('en'));
afterAll(() => changeLanguage('ru'));

const category = (moved: number, target: string | null) => () => categoryDeletedBanner('Еда', moved, target);
const counterparty = (moved: number, target: string | null) => () =>
  counterpartyDeletedBanner('Acme', moved, target);

describe('the banner of a deleted category or counterparty', () => {
  it.each([
    ['ru', '1 операция перенесено в «Прочее». Категория «Еда» удалена.', category(1, 'Прочее')],
    ['ru', '3 операции перенесено в «Прочее». Категория «Еда» удалена.', category(3, 'Прочее')],
    ['ru', '11 операций перенесено в «Прочее». Категория «Еда» удалена.', category(11, 'Прочее')],
    ['ru', 'Категория «Еда» удалена.', category(0, 'Прочее')],
    ['ru', '21 операция перенесено в «ИП Иванов». Контрагент «Acme» удалён.', counterparty(21, 'ИП Иванов')],
    ['ru', '5 операций перенесено на «Без контрагента». Контрагент «Acme» удалён.', counterparty(5, null)],
    ['ru', 'Контрагент «Acme» удалён.', counterparty(0, null)],
    ['en', '1 operation moved to “Other”. Category “Еда” deleted.', category(1, 'Other')],
    ['en', '12,004 operations moved to “Other”. Category “Еда” deleted.', category(12_004, 'Other')],
    ['en', '2 operations moved to “No counterparty”. Counterparty “Acme” deleted.', counterparty(2, null)],
    ['en', 'Counterparty “Acme” deleted.', counterparty(0, null)],
  ])('%s: %s', async (language, text, banner) => {
    await changeLanguage(language);
    expect(banner()).toBe(text);
  });
});
