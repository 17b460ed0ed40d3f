// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { eachPage, type RowPages } from '@repositories/import-batches';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ensureLocaleLoaded } from '@ui/i18n/runtime';
import { LocaleContext } from '@ui/index';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ImportWizard, LAST_SOURCE_KEY } from './ImportWizard';
import type { ImportRow, PickedImportFile } from './types';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const accounts = [
  { id: 'a1', name: 'Карта', currency: 'RUB' },
  { id: 'a2', name: 'Нал', currency: 'RUB' },
];
const CSV = 'Дата;Сумма;Описание\n15.03.2024;-1 234,56;Кофе\nвчера;10;Плохая\n16.03.2024;500;Зарплата';

function setup(
  file: PickedImportFile | null,
  entry: 'source' | 'generic' = 'generic',
  currencies?: string[],
) {
  const props = {
    accounts,
    ...(currencies ? { currencies } : {}),
    onImport: vi.fn(),
    onImportFromParser: vi.fn(),
    onCancel: vi.fn(),
    onPickFile: vi.fn(async () => file),
    runningProgress: null,
    entry,
  };
  render(<ImportWizard {...props} />);
  return props;
}

/** The rows the wizard hands over in pages, read through as the apply reads them. */
async function allRows<T>(pages: RowPages<T>): Promise<T[]> {
  const out: T[] = [];
  for await (const page of eachPage(pages)) out.push(...page);
  return out;
}

const click = async (name: string | RegExp) => {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name }));
  });
};

describe('ImportWizard', () => {
  it('picks a CSV, maps its columns, shows the row error and hands over every row', async () => {
    const props = setup({ name: 'bank.csv', kind: 'csv', text: CSV });
    expect(screen.queryByRole('button', { name: '← Назад' })).toBeNull();
    await click('Выбрать файл');
    expect(screen.getByText('Сопоставление колонок')).toBeTruthy();
    expect(screen.getByText('Файл: bank.csv · CSV · ; · 3 строки.')).toBeTruthy();
    expect((screen.getByRole('combobox', { name: 'Сумма' }) as HTMLSelectElement).value).toBe('amount');
    await click('Превью →');
    expect(
      screen.getByText(
        'Импортирую 2 транзакции. По умолчанию счёт Карта — для строк, где «счёт операции» не задан · 1 строка будет пропущена.',
      ),
    ).toBeTruthy();
    expect(screen.getByTitle('Не распознано: дата')).toBeTruthy();
    expect(screen.getByText('−1 234,56')).toBeTruthy();
    await click('Импортировать 2');
    expect(props.onImport).toHaveBeenCalledTimes(1);
    const request = props.onImport.mock.calls[0]?.[0];
    expect(request).toMatchObject({ fileName: 'bank.csv', source: 'csv', accountId: 'a1', currency: 'RUB' });
    expect(await allRows(request.previewRows)).toHaveLength(3);
    expect(localStorage.getItem(LAST_SOURCE_KEY)).toBe('generic');
  });

  // PayPal's 10/01/2019 became 10 January: when no date of the file tells, the user is asked.
  it('asks how to read slash dates that read both ways, with both readings, before it imports', async () => {
    const props = setup({ name: 'paypal.csv', kind: 'csv', text: 'Date,Amount\n10/01/2019,1\n11/02/2019,2' });
    await click('Выбрать файл');
    await click('Превью →');
    const importButton = () => screen.getByRole('button', { name: 'Импортировать 2' }) as HTMLButtonElement;
    expect(importButton().disabled).toBe(true);
    expect(screen.getByText(/Как читать «10\/01\/2019»/)).toBeTruthy();
    expect(screen.getByText('Сначала день: 10 января 2019')).toBeTruthy();
    const monthFirst = screen.getByLabelText('Сначала месяц: 1 октября 2019');
    await act(async () => {
      fireEvent.click(monthFirst);
    });
    expect(importButton().disabled).toBe(false);
    await click('Импортировать 2');
    const rows = await allRows<{ date: number }>(props.onImport.mock.calls[0]?.[0].previewRows);
    expect(rows.map((r) => [new Date(r.date).getMonth() + 1, new Date(r.date).getDate()])).toEqual([
      [10, 1],
      [11, 2],
    ]);
  });

  // A PLN row to a new account showed ✓ and the apply refused it: the book has no PLN.
  it('marks a row to a new account in a currency the book lacks, before the button', async () => {
    const text = 'Дата;Сумма;Валюта;Счёт\n01.02.2024;-5;PLN;Злотые\n02.02.2024;-7;USD;Доллары';
    setup({ name: 'bank.csv', kind: 'csv', text }, 'generic', ['RUB', 'USD']);
    await click('Выбрать файл');
    await click('Превью →');
    expect(screen.getByTitle('Неизвестная валюта «PLN»')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Импортировать 1' })).toBeTruthy();
  });

  it('shows the readers’ reasons in English in an English window', async () => {
    await ensureLocaleLoaded('en');
    const text = 'Дата;Сумма;Валюта;Счёт\nвчера;-5;RUB;Карта\n02.02.2024;-7;PLN;Злотые';
    render(
      <LocaleContext.Provider value={{ locale: 'en', setLocale: async () => {} }}>
        <ImportWizard
          accounts={accounts}
          currencies={['RUB']}
          onImport={vi.fn()}
          onImportFromParser={vi.fn()}
          onCancel={vi.fn()}
          onPickFile={async () => ({ name: 'bank.csv', kind: 'csv', text })}
          runningProgress={null}
          entry="generic"
        />
      </LocaleContext.Provider>,
    );
    await click(/Choose a file|Выбрать файл/);
    await click(/Preview|Превью/);
    expect(screen.getByTitle('Not recognised: date')).toBeTruthy();
    expect(screen.getByTitle('Unknown currency “PLN”')).toBeTruthy();
  });

  it('checks the mapping before the preview', async () => {
    setup({ name: 'x.csv', kind: 'csv', text: 'a;b\n1;2' });
    await click('Выбрать файл');
    await click('Превью →');
    expect(screen.getByRole('alert').textContent).toContain('Укажите колонку с датой');
    fireEvent.change(screen.getByRole('combobox', { name: 'Счёт по умолчанию' }), { target: { value: '' } });
    expect((screen.getByRole('button', { name: 'Превью →' }) as HTMLButtonElement).disabled).toBe(true);
  });

  // "Превью →" answered "Укажите колонку с суммой…" for the application's own export.
  it('takes an amount in minor units as the amount column', async () => {
    const json = JSON.stringify({
      items: [{ occurred_at: '2026-12-15T21:19:50.601Z', account_name: 'Карта', amount_minor: -123456 }],
    });
    const props = setup({ name: 'quorva_export.json', kind: 'json', text: json });
    await click('Выбрать файл');
    expect((screen.getByRole('combobox', { name: 'amount_minor' }) as HTMLSelectElement).value).toBe(
      'amount-minor',
    );
    await click('Превью →');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('−1 234,56')).toBeTruthy();
    await click('Импортировать 1');
    const [row] = await allRows<{ amountMinor: number }>(props.onImport.mock.calls[0]?.[0].previewRows);
    expect(row?.amountMinor).toBe(-123456);
  });

  it('marks rows without an account when no default account is chosen', async () => {
    setup({ name: 'x.csv', kind: 'csv', text: 'Дата;Сумма;Счёт\n15.03.2024;1;Нал\n15.03.2024;2;' });
    await click('Выбрать файл');
    fireEvent.change(screen.getByRole('combobox', { name: 'Счёт по умолчанию' }), { target: { value: '' } });
    await click('Превью →');
    expect(screen.getByTitle('Не распознано: счёт')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Импортировать 1' })).toBeTruthy();
  });

  it('shows a reader failure in the banner', async () => {
    setup({ name: 'x.json', kind: 'json', text: '[]' });
    await click('Выбрать файл');
    expect(screen.getByRole('alert').textContent).toContain('JSON не содержит транзакций');
  });

  it('offers a detected importer and previews its result', async () => {
    const text = readFileSync('web/exchange/import/fixtures/coinkeeper.csv', 'utf8');
    const props = setup({ name: 'coinkeeper.csv', kind: 'csv', text });
    await click('Выбрать файл');
    expect(screen.getByText(/Похоже на «CoinKeeper»/)).toBeTruthy();
    await click('Использовать пресет');
    expect(await screen.findByText('Превью импорта · CoinKeeper', undefined, { timeout: 5000 })).toBeTruthy();
    expect(
      screen.getByText('Файл: coinkeeper.csv. Распознано 5 операций · 3 строки будут пропущены.'),
    ).toBeTruthy();
    // Why each row is skipped, not only how many.
    expect(screen.getByTestId('imp-skip-reasons').textContent).toContain('Почему строки пропущены');
    await click('Импортировать 5');
    expect(props.onImportFromParser.mock.calls[0]?.[0]).toMatchObject({
      source: 'coinkeeper',
      fileName: 'coinkeeper.csv',
    });
    expect(localStorage.getItem(LAST_SOURCE_KEY)).toBe('coinkeeper');
  });

  it('hands a bare bank QIF to its importer with the default account, and names the reason of every skip', async () => {
    const qif = '!Type:Bank\nD01/15/2024\nT-100\n^\nT-5\n^\n';
    const props = setup({ name: 'bank.qif', kind: 'csv', text: qif }, 'source');
    await click(/^CoinKeeper/);
    // A QIF from any program is announced as QIF, not as CoinKeeper's.
    expect(await screen.findByText('Превью импорта · QIF', undefined, { timeout: 5000 })).toBeTruthy();
    expect(
      screen.getByText('Файл: bank.qif. Распознана 1 операция · 1 строка будет пропущена.'),
    ).toBeTruthy();
    expect(screen.getByText('QIF-запись без даты — пропущено: 1 строка')).toBeTruthy();
    await click('Импортировать 1');
    const request = props.onImportFromParser.mock.calls[0]?.[0];
    expect(request.sourceLabel).toBe('QIF');
    const [row] = await allRows<ImportRow>(request.rows);
    expect(row?.tx?.accountId).toBe('pending-account:Карта:RUB');
  });

  // KMyMoney's D05/12/2025 read as 12 May without a word: a QIF whose dates read both ways asks.
  it('asks how to read a QIF whose dates read both ways, and reads it again the way chosen', async () => {
    const qif = '!Type:Bank\nD05/12/2025\nT-100\n^\nD06/11/2025\nT-5\n^\n';
    const props = setup({ name: 'kmm.qif', kind: 'csv', text: qif }, 'source');
    await click(/^CoinKeeper/);
    expect(await screen.findByText(/Как читать «05\/12\/2025»/, undefined, { timeout: 5000 })).toBeTruthy();
    const monthFirst = screen.getByLabelText('Сначала месяц: 12 мая 2025') as HTMLInputElement;
    expect(monthFirst.checked).toBe(true);
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Сначала день: 5 декабря 2025'));
    });
    await waitFor(() =>
      expect((screen.getByLabelText('Сначала день: 5 декабря 2025') as HTMLInputElement).checked).toBe(true),
    );
    // The second reading ends like the first: no progress left on the screen.
    await waitFor(() => expect(screen.queryByText(/Читаю файл/)).toBeNull());
    await click('Импортировать 2');
    const rows = await allRows<ImportRow>(props.onImportFromParser.mock.calls[0]?.[0].rows);
    expect(
      rows.map((r) => [
        new Date(r.tx?.occurredAt ?? 0).getMonth() + 1,
        new Date(r.tx?.occurredAt ?? 0).getDate(),
      ]),
    ).toEqual([
      [12, 5],
      [11, 6],
    ]);
  });

  it('starts at the sources, remembers the last one, and goes to the generic step', async () => {
    localStorage.setItem(LAST_SOURCE_KEY, 'alzex');
    setup(null, 'source');
    expect(screen.getByText('В прошлый раз вы переносили из «Alzex Finance».')).toBeTruthy();
    await click(/Универсальный CSV/);
    expect(screen.getByText('Импорт операций')).toBeTruthy();
    await click('← Назад');
    expect(screen.getAllByText('Откуда переносите?').length).toBeGreaterThan(0);
  });

  it('shows the stage progress while an import runs', () => {
    render(
      <ImportWizard
        accounts={accounts}
        onImport={() => {}}
        onImportFromParser={() => {}}
        onCancel={() => {}}
        onPickFile={async () => null}
        runningProgress={{
          stages: [{ key: 'tx', label: 'Запись операций', sublabel: 'Переношу строки: 5 из 10' }],
          stageIndex: 0,
          progress: 0.5,
        }}
      />,
    );
    expect(screen.getByText('Импортирую операции')).toBeTruthy();
    expect(screen.getByText('Переношу строки: 5 из 10')).toBeTruthy();
  });
});
