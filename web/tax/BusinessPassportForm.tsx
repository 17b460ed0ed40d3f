// The legal passport of a business book, embedded by the book editor: fully controlled, every
// change reported as the whole value. A complete number that fails its check is marked as it is
// typed; the editor refuses a save while `passportErrors` finds any, and shows them here.
import { isValidInn, isValidKpp, isValidOgrn } from '@base/requisites';
import { Alert, Checkbox, SegmentedControl, Select, TextField } from '@ui/index';
import { useRef } from 'react';
import { type TaxRegimeShortId, taxRegimeHints } from './regimes';
import { millionsText, taxYearFigures } from './tax-year';
import './passport.css';

export interface BusinessPassportFormValue {
  registered: boolean;
  legalName: string;
  inn: string;
  ogrn: string;
  kpp: string;
  taxRegime: TaxRegimeShortId | null;
  vatEnabled: boolean;
  mainAccountId: string;
}

export const EMPTY_PASSPORT_FORM_VALUE: BusinessPassportFormValue = {
  registered: false,
  legalName: '',
  inn: '',
  ogrn: '',
  kpp: '',
  taxRegime: null,
  vatEnabled: false,
  mainAccountId: '',
};

export interface PassportAccount {
  id: string;
  name: string;
  currency: string;
  archived_at?: number | null;
  deleted_at?: number | null;
}

// The kit's select keys its options by value, so "no account" needs a value of its own.
const NO_ACCOUNT = '__none__';

export const digitsOnly = (text: string, max: number): string => text.replace(/[^0-9]/g, '').slice(0, max);

export const innError = (inn: string): boolean =>
  (inn.length === 10 || inn.length === 12) && !isValidInn(inn);
export const ogrnError = (ogrn: string): boolean =>
  (ogrn.length === 13 || ogrn.length === 15) && !isValidOgrn(ogrn);
export const kppError = (kpp: string): boolean => kpp.length === 9 && !isValidKpp(kpp);

export const INN_CHECKSUM_TEXT = 'Контрольная сумма не сходится — проверьте номер';
export const INN_HINT = '12 цифр для ИП, 10 — для ООО';
export const OGRN_INVALID_TEXT = 'Невалидный ОГРН/ОГРНИП';
export const KPP_INVALID_TEXT = 'Невалидный КПП';
export const KPP_HINT = '9 цифр · обязательно для ООО';

/** Only a person, with or without a sole proprietorship, may be self-employed (422-FZ art. 2, 4). */
export const NPD_COMPANY_TEXT =
  'НПД недоступен организации: самозанятыми могут быть только физлица и ИП (422-ФЗ, ст. 2 и 4). Выберите другой режим.';

export type PassportFieldErrors = Partial<Record<'inn' | 'ogrn' | 'kpp', string>>;

/**
 * What refuses a save, by field: a filled requisite that fails its check, whatever its length,
 * and a company's KPP left empty (the KPP only where its field shows, with a 10-digit INN).
 */
export function passportErrors(value: BusinessPassportFormValue): PassportFieldErrors {
  const out: PassportFieldErrors = {};
  if (!value.registered) return out;
  if (value.inn !== '' && !isValidInn(value.inn)) {
    out.inn = value.inn.length === 10 || value.inn.length === 12 ? INN_CHECKSUM_TEXT : INN_HINT;
  }
  if (value.ogrn !== '' && !isValidOgrn(value.ogrn)) out.ogrn = OGRN_INVALID_TEXT;
  if (value.inn.length === 10 && value.taxRegime === 'npd') out.inn = NPD_COMPANY_TEXT;
  if (value.inn.length === 10) {
    // A company has a KPP: its own hint says so, and the save asks for it.
    if (value.kpp === '') out.kpp = KPP_HINT;
    else if (!isValidKpp(value.kpp)) out.kpp = KPP_INVALID_TEXT;
  }
  return out;
}

/**
 * The form's change for a regime chosen: the general regime is always a VAT payer; leaving it
 * gives back the flag as the user had it before (off when the book came with it), never one
 * the user did not set. The self-employed are no company: a 10-digit INN cannot choose them.
 */
export function regimePatch(
  value: BusinessPassportFormValue,
  taxRegime: TaxRegimeShortId,
  vatBeforeOsn: { current: boolean },
): Partial<BusinessPassportFormValue> {
  if (taxRegime === 'osn') {
    if (value.taxRegime !== 'osn') vatBeforeOsn.current = value.vatEnabled;
    return { taxRegime, vatEnabled: true };
  }
  if (value.taxRegime === 'osn') return { taxRegime, vatEnabled: vatBeforeOsn.current };
  return { taxRegime };
}

export function TaxRegimeSegment({
  value,
  onChange,
  year = new Date().getFullYear(),
}: {
  value: TaxRegimeShortId | null;
  onChange: (value: TaxRegimeShortId) => void;
  year?: number;
}) {
  const hints = taxRegimeHints(year);
  const chosen = hints.find((h) => h.id === value);
  return (
    <div className="tax-stack">
      <SegmentedControl<TaxRegimeShortId>
        full
        aria-label="Налоговый режим"
        options={hints.map((h) => ({ value: h.id, label: h.label }))}
        value={(value ?? '') as TaxRegimeShortId}
        onChange={onChange}
      />
      {chosen ? (
        <Alert tone="info">
          <strong>{chosen.label}</strong>. {chosen.hint}
        </Alert>
      ) : null}
    </div>
  );
}

export function BusinessPassportForm({
  value,
  onChange,
  accounts,
  errors = {},
  year = new Date().getFullYear(),
}: {
  value: BusinessPassportFormValue;
  onChange: (value: BusinessPassportFormValue) => void;
  accounts: readonly PassportAccount[];
  /** Errors a refused save found, shown beside their fields. */
  errors?: PassportFieldErrors;
  year?: number;
}) {
  const set = (patch: Partial<BusinessPassportFormValue>) => onChange({ ...value, ...patch });
  // What the user had ticked before the general regime forced VAT on, to give back on leaving it.
  const vatBeforeOsn = useRef(value.taxRegime === 'osn' ? false : value.vatEnabled);
  const registeredBox = (
    <Checkbox
      label="У меня оформлено ИП или ООО"
      checked={value.registered}
      hint={
        value.registered
          ? 'Заполните реквизиты, чтобы видеть налог и формировать отчёты'
          : 'Без оформления — можно вести учёт, но налогов не будет'
      }
      onChange={(registered) => set({ registered })}
    />
  );
  if (!value.registered) {
    return (
      <div className="tax-stack">
        {registeredBox}
        <Alert tone="biz">
          Без оформления можно вести учёт оборотов: дашборд, операции, контрагенты. Налоги, отчёты и расчётный
          счёт появятся, когда заполните реквизиты.
        </Alert>
      </div>
    );
  }

  const live = accounts.filter((a) => !a.archived_at && !a.deleted_at);
  const regime = value.taxRegime;
  const vatShown = regime === 'usn6' || regime === 'usn15' || regime === 'osn';
  const vat = millionsText(taxYearFigures(year).vatThresholdMinor);
  const innText = errors.inn ?? (innError(value.inn) ? INN_CHECKSUM_TEXT : undefined);
  const ogrnText = errors.ogrn ?? (ogrnError(value.ogrn) ? OGRN_INVALID_TEXT : undefined);
  const kppText = errors.kpp ?? (kppError(value.kpp) ? KPP_INVALID_TEXT : undefined);

  return (
    <div className="tax-stack">
      {registeredBox}
      <TextField
        label="Юридическое название"
        value={value.legalName}
        hint="По умолчанию — название книги. Можно изменить"
        onChange={(legalName) => set({ legalName })}
      />
      <div className="tax-grid-2">
        <TextField
          label="ИНН"
          value={value.inn}
          inputMode="numeric"
          maxLength={12}
          error={innText}
          hint={INN_HINT}
          onChange={(t) => set({ inn: digitsOnly(t, 12) })}
        />
        <TextField
          label="ОГРН/ОГРНИП"
          value={value.ogrn}
          inputMode="numeric"
          maxLength={15}
          error={ogrnText}
          hint="13 или 15 цифр · опционально"
          onChange={(t) => set({ ogrn: digitsOnly(t, 15) })}
        />
      </div>
      {value.inn.length === 10 ? (
        <TextField
          label="КПП"
          value={value.kpp}
          inputMode="numeric"
          maxLength={9}
          error={kppText}
          hint={KPP_HINT}
          onChange={(t) => set({ kpp: digitsOnly(t, 9) })}
        />
      ) : (
        <div className="t-small tax-muted">КПП появится, если ИНН будет 10 цифр (ООО).</div>
      )}
      {live.length > 0 ? (
        <Select
          label="Основной расчётный счёт"
          value={value.mainAccountId === '' ? NO_ACCOUNT : value.mainAccountId}
          options={[
            { value: NO_ACCOUNT, label: 'Не выбран' },
            ...live.map((a) => ({ value: a.id, label: a.name, hint: a.currency })),
          ]}
          hint="Из списка счетов книги. Можно поменять позже"
          onChange={(id) => set({ mainAccountId: id === NO_ACCOUNT ? '' : id })}
        />
      ) : null}
      <div className="tax-stack">
        <span className="t-label">Налоговый режим</span>
        <TaxRegimeSegment
          value={regime}
          year={year}
          onChange={(taxRegime) => set(regimePatch(value, taxRegime, vatBeforeOsn))}
        />
        {regime === 'npd' && value.inn.length === 10 ? <Alert tone="warn">{NPD_COMPANY_TEXT}</Alert> : null}
      </div>
      {vatShown ? (
        <Checkbox
          label="Я плательщик НДС"
          checked={regime === 'osn' ? true : value.vatEnabled}
          disabled={regime === 'osn'}
          hint={
            regime === 'osn'
              ? 'Для ОСН включено всегда — изменить нельзя'
              : `Включите, если доход превысил порог освобождения от НДС — ${vat} млн ₽/год`
          }
          onChange={(vatEnabled) => set({ vatEnabled })}
        />
      ) : null}
    </div>
  );
}
