// What the books screen and the book editor share: the book types, currencies and regimes the
// wizard offers, the submissions the editor hands to the root, and the passport of a stored book.
import { CURRENCIES, CURRENCY_CODES, currencySign } from '@base/currencies';
import { toIsoDate } from '@base/dates';
import type { BookRow } from '@repositories/rows';
import { type BusinessPassportFormValue, EMPTY_PASSPORT_FORM_VALUE } from '@tax/BusinessPassportForm';
import { type TaxRegimeShortId, toRegimeShortId } from '@tax/regimes';
import type { AppIconName } from '@ui/app-icons';

export interface BookSummary {
  book: BookRow;
  accountsCount: number;
  /** Every account's balance per currency, archived ones included. */
  totals: Map<string, number>;
  totalOpsCount: number;
  isBootstrapping: boolean;
}

export type BookKindId = 'personal' | 'business';

export interface BookType {
  id: BookKindId;
  icon: AppIconName;
  title: string;
  short: string;
  bullets: readonly string[];
  namePlaceholder: string;
  accent: string;
}

// Titles, hints and names are dictionary keys: the screens show them in the interface language.
export const BOOK_TYPES: readonly BookType[] = [
  {
    id: 'personal',
    icon: 'home',
    title: 'screen.books.type.personal.title',
    short: 'screen.books.type.personal.short',
    bullets: [
      'screen.books.type.personal.bullet.0',
      'screen.books.type.personal.bullet.1',
      'screen.books.type.personal.bullet.2',
    ],
    namePlaceholder: 'screen.books.type.personal.namePlaceholder',
    accent: 'var(--btn-primary-bg)',
  },
  {
    id: 'business',
    icon: 'wallet',
    title: 'screen.books.type.business.title',
    short: 'screen.books.type.business.short',
    bullets: [
      'screen.books.type.business.bullet.0',
      'screen.books.type.business.bullet.1',
      'screen.books.type.business.bullet.2',
    ],
    namePlaceholder: 'screen.books.type.business.namePlaceholder',
    accent: 'var(--cat-denim-ink)',
  },
];

export const bookType = (kind: unknown): BookType => BOOK_TYPES[kind === 'business' ? 1 : 0] as BookType;

export interface BookCurrency {
  code: string;
  sign: string;
  name: string;
}

export const BOOK_CURRENCIES: readonly BookCurrency[] = CURRENCY_CODES.map((code) => ({
  code,
  sign: CURRENCIES[code].sign,
  name: `screen.books.currency.${code}`,
}));

export const bookCurrencySign = (code: string): string => currencySign(code);

export interface WizardRegime {
  id: TaxRegimeShortId;
  title: string;
  detail: string;
}

export const WIZARD_REGIMES: readonly WizardRegime[] = [
  { id: 'usn6', title: 'screen.books.regime.usn6.title', detail: 'screen.books.regime.usn6.detail' },
  { id: 'usn15', title: 'screen.books.regime.usn15.title', detail: 'screen.books.regime.usn15.detail' },
  { id: 'npd', title: 'screen.books.regime.npd.title', detail: 'screen.books.regime.npd.detail' },
  { id: 'patent', title: 'screen.books.regime.patent.title', detail: 'screen.books.regime.patent.detail' },
  { id: 'osn', title: 'screen.books.regime.osn.title', detail: 'screen.books.regime.osn.detail' },
];

export type BookEditorSubmission =
  | {
      mode: 'create';
      name: string;
      kind: BookKindId;
      defaultCurrency: string;
      passport?: BusinessPassportFormValue;
    }
  | { mode: 'accept'; code: string; displayName: string }
  | {
      mode: 'edit';
      id: string;
      name: string;
      defaultCurrency: string;
      passport?: BusinessPassportFormValue;
    };

export const NAME_EMPTY_TEXT = 'screen.books.nameEmpty';
export const NAME_EMPTY_CODE = 'name_empty';

/** The trimmed name, or the refusal of a name that is empty after trimming. */
export function checkBookName(name: string): { ok: true; name: string } | { ok: false; code: string } {
  const trimmed = name.trim();
  return trimmed === '' ? { ok: false, code: NAME_EMPTY_CODE } : { ok: true, name: trimmed };
}

/** The passport of a new business book: registered, with the chosen regime and nothing else. */
export const newBookPassport = (regime: TaxRegimeShortId): BusinessPassportFormValue => ({
  ...EMPTY_PASSPORT_FORM_VALUE,
  registered: true,
  taxRegime: regime,
});

/** The form value of a stored book's passport; registered when any of its fields is set. */
export function passportFormValueOf(book: BookRow): BusinessPassportFormValue {
  const registered =
    !!book.legal_name ||
    !!book.inn ||
    !!book.ogrn ||
    !!book.kpp ||
    !!book.tax_regime ||
    book.vat_enabled === 1 ||
    !!book.main_account_id;
  return {
    registered,
    legalName: book.legal_name ?? '',
    inn: book.inn ?? '',
    ogrn: book.ogrn ?? '',
    kpp: book.kpp ?? '',
    taxRegime: toRegimeShortId(book.tax_regime),
    vatEnabled: book.vat_enabled === 1,
    mainAccountId: book.main_account_id ?? '',
  };
}

/** An archive date as DD.MM.YYYY in local time, "—" without one. */
export function archivedDateText(archivedAt: number | null | undefined): string {
  if (archivedAt === null || archivedAt === undefined) return '—';
  const [y, m, d] = toIsoDate(archivedAt).split('-');
  return `${d}.${m}.${y}`;
}
