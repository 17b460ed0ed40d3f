// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import {
  BusinessPassportForm,
  type BusinessPassportFormValue,
  EMPTY_PASSPORT_FORM_VALUE,
  NPD_COMPANY_TEXT,
  passportErrors,
} from './BusinessPassportForm';
import { taxRegimeHints } from './regimes';

afterEach(cleanup);

let last: BusinessPassportFormValue = EMPTY_PASSPORT_FORM_VALUE;
function Harness({ initial, year = 2026 }: { initial: Partial<BusinessPassportFormValue>; year?: number }) {
  const [value, setValue] = useState<BusinessPassportFormValue>({ ...EMPTY_PASSPORT_FORM_VALUE, ...initial });
  last = value;
  return (
    <BusinessPassportForm
      value={value}
      year={year}
      onChange={(v) => {
        last = v;
        setValue(v);
      }}
      accounts={[
        { id: 'a1', name: 'Расчётный', currency: 'RUB' },
        { id: 'a2', name: 'Старый', currency: 'RUB', archived_at: 1 },
      ]}
    />
  );
}

const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, text: string) => fireEvent.change(input(label), { target: { value: text } });

describe('BusinessPassportForm', () => {
  it('unregistered: only the check box and the notice; ticking it opens the requisites', () => {
    render(<Harness initial={{}} />);
    expect(screen.queryByLabelText('ИНН')).toBeNull();
    expect(screen.getByText(/Без оформления можно вести учёт оборотов/)).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/У меня оформлено ИП или ООО/));
    expect(last.registered).toBe(true);
    expect(screen.getByLabelText('ИНН')).toBeTruthy();
  });

  it('keeps only digits and marks a wrong INN checksum with its hint', () => {
    render(<Harness initial={{ registered: true }} />);
    type('ИНН', '77-07a083893x');
    expect(last.inn).toBe('7707083893');
    expect(screen.queryByText('Контрольная сумма не сходится — проверьте номер')).toBeNull();
    type('ИНН', '7707083894');
    expect(screen.getByText('Контрольная сумма не сходится — проверьте номер')).toBeTruthy();
    type('ОГРН/ОГРНИП', '1027700132196');
    expect(screen.getByText('Невалидный ОГРН/ОГРНИП')).toBeTruthy();
    type('ОГРН/ОГРНИП', '1027700132195');
    expect(screen.queryByText('Невалидный ОГРН/ОГРНИП')).toBeNull();
  });

  it('shows КПП only for a 10-digit INN', () => {
    render(<Harness initial={{ registered: true, inn: '500100732259' }} />);
    expect(screen.queryByLabelText('КПП')).toBeNull();
    expect(screen.getByText('КПП появится, если ИНН будет 10 цифр (ООО).')).toBeTruthy();
    type('ИНН', '7707083893');
    type('КПП', '77370100');
    expect(screen.queryByText('Невалидный КПП')).toBeNull();
    type('КПП', '7737010a1');
    expect(last.kpp).toBe('77370101');
  });

  it('offers only live accounts', () => {
    render(<Harness initial={{ registered: true }} />);
    fireEvent.click(screen.getByLabelText('Основной расчётный счёт'));
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['Не выбран', 'РасчётныйRUB']);
    fireEvent.click(options[1]!);
    expect(last.mainAccountId).toBe('a1');
    fireEvent.click(screen.getByLabelText('Основной расчётный счёт'));
    fireEvent.click(screen.getAllByRole('option')[0]!);
    expect(last.mainAccountId).toBe('');
  });

  it('osn switches VAT on and locks it; back to usn6 gives back the flag the user had', () => {
    render(<Harness initial={{ registered: true, taxRegime: 'usn6' }} />);
    expect(
      screen.getByText('Включите, если доход превысил порог освобождения от НДС — 20 млн ₽/год'),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'ОСН' }));
    expect(last).toMatchObject({ taxRegime: 'osn', vatEnabled: true });
    const vat = screen.getByLabelText(/Я плательщик НДС/) as HTMLInputElement;
    expect(vat.disabled).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'УСН 6%' }));
    expect(last).toMatchObject({ taxRegime: 'usn6', vatEnabled: false });
    // ticked by the user, it survives a trip through the general regime
    fireEvent.click(screen.getByLabelText(/Я плательщик НДС/));
    expect(last.vatEnabled).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: 'ОСН' }));
    fireEvent.click(screen.getByRole('radio', { name: 'УСН 15%' }));
    expect(last).toMatchObject({ taxRegime: 'usn15', vatEnabled: true });
    fireEvent.click(screen.getByRole('radio', { name: 'НПД' }));
    expect(screen.queryByLabelText(/Я плательщик НДС/)).toBeNull();
    expect(screen.getByText(/Для самозанятых/)).toBeTruthy();
  });

  it.each([
    // a company's 10-digit INN without its KPP is refused with the field's own text
    [{ inn: '7707083893', kpp: '' }, { kpp: '9 цифр · обязательно для ООО' }],
    [{ inn: '7707083893', kpp: '77370100' }, { kpp: 'Невалидный КПП' }],
    [{ inn: '7707083893', kpp: '773701001' }, {}],
    // a sole proprietor has none
    [{ inn: '500100732259', kpp: '' }, {}],
    // a company cannot be self-employed; a sole proprietor can
    [{ inn: '7707083893', kpp: '773701001', taxRegime: 'npd' as const }, { inn: NPD_COMPANY_TEXT }],
    [{ inn: '500100732259', kpp: '', taxRegime: 'npd' as const }, {}],
    [{ inn: '', kpp: '' }, {}],
  ])('refuses a save of %o with %o', (requisites, errors) => {
    expect(passportErrors({ ...EMPTY_PASSPORT_FORM_VALUE, registered: true, ...requisites })).toEqual(errors);
  });

  it('shows a refused save’s KPP error beside the field', () => {
    render(
      <BusinessPassportForm
        value={{ ...EMPTY_PASSPORT_FORM_VALUE, registered: true, inn: '7707083893' }}
        onChange={() => undefined}
        accounts={[]}
        errors={{ kpp: '9 цифр · обязательно для ООО' }}
      />,
    );
    expect(input('КПП').getAttribute('aria-invalid')).toBe('true');
  });

  it.each([
    // the VAT exemption's threshold and the patent's income limit (art. 346.45 p. 6) by year
    [2025, 'С дохода. Минус страховые взносы. Без НДС при доходе до 60 млн ₽/год.', 'Лимит 60 млн ₽/год'],
    [2026, 'С дохода. Минус страховые взносы. Без НДС при доходе до 20 млн ₽/год.', 'Лимит 20 млн ₽/год'],
    [2027, 'С дохода. Минус страховые взносы. Без НДС при доходе до 15 млн ₽/год.', 'Лимит 15 млн ₽/год'],
    [2028, 'С дохода. Минус страховые взносы. Без НДС при доходе до 10 млн ₽/год.', 'Лимит 10 млн ₽/год'],
  ])('the regime hints of %i', (year, usn6, patent) => {
    const hints = taxRegimeHints(year);
    expect(hints.find((h) => h.id === 'usn6')?.hint).toBe(usn6);
    expect(hints.find((h) => h.id === 'patent')?.hint).toContain(patent);
  });
});
