// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Suspense, useState } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { DonutChart } from './chart-donut';
import { Sparkline } from './chart-spark';
import { TopNBar } from './chart-topn';
import { IncomeExpenseBars } from './charts';
import { loadNamespace } from './i18n/runtime';
import {
  CounterpartyRequisitesForm,
  QuickCreateCategoryDialog,
  QuickCreateCounterpartyDialog,
  type RequisitesValue,
} from './quick-create';

beforeAll(() => loadNamespace('ru', 'counterparty'));
afterEach(cleanup);

const existing = [{ id: 'c1', name: 'Кофейни', kind: 'expense' }];

describe('QuickCreateCategoryDialog', () => {
  it('follows the typed name with its guesses, offers the duplicate and creates once', async () => {
    let release!: (v: { id: string; name: string; kind: string }) => void;
    const onCreate = vi.fn(
      () => new Promise<{ id: string; name: string; kind: string }>((r) => (release = r)),
    );
    const onCreated = vi.fn();
    render(
      <QuickCreateCategoryDialog
        isOpen
        kind="expense"
        existing={existing}
        onClose={() => {}}
        onCreate={onCreate}
        onCreated={onCreated}
      />,
    );
    const name = screen.getByLabelText('Название');
    expect(name.getAttribute('placeholder')).toBe('Кофейни, такси, аренда…');
    fireEvent.click(screen.getByRole('button', { name: 'Создать' }));
    expect(screen.getByRole('alert').textContent).toBe('Введите название');
    fireEvent.change(name, { target: { value: ' КОФЕЙНИ ' } });
    expect(screen.getByText('«Кофейни»').tagName).toBe('B');
    fireEvent.click(screen.getByRole('button', { name: 'Выбрать существующую' }));
    expect(onCreated).toHaveBeenCalledWith(existing[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Олива' }));
    fireEvent.change(name, { target: { value: 'Такси' } });
    fireEvent.click(screen.getByRole('button', { name: 'Создать' }));
    fireEvent.click(screen.getByRole('button', { name: /Создаём/ }));
    expect(onCreate).toHaveBeenCalledTimes(1);
    expect(onCreate.mock.calls[0]).toMatchObject([{ name: 'Такси', kind: 'expense', color: 'olive' }]);
    expect(screen.queryByLabelText('Закрыть')).toBeNull();
    await act(async () => release({ id: 'n', name: 'Такси', kind: 'expense' }));
    expect(onCreated).toHaveBeenLastCalledWith({ id: 'n', name: 'Такси', kind: 'expense' });
  });

  it('shows the failure in the name field and stays open with the typed text', async () => {
    render(
      <QuickCreateCategoryDialog
        isOpen
        initialName="Кино"
        kind="income"
        existing={[]}
        onClose={() => {}}
        onCreate={() => Promise.reject(new Error('База недоступна'))}
        onCreated={() => {}}
      />,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Создать' })));
    expect(screen.getByRole('alert').textContent).toBe('База недоступна');
    expect((screen.getByLabelText('Название') as HTMLInputElement).value).toBe('Кино');
  });
});

describe('QuickCreateCounterpartyDialog', () => {
  const people = [{ id: 'p1', name: 'Иван' }];
  it('offers only picking for a name the database would refuse, and another one for a case variant', () => {
    const onCreate = vi.fn();
    render(
      <Suspense fallback="…">
        <QuickCreateCounterpartyDialog
          isOpen
          existing={people}
          onClose={() => {}}
          onCreate={onCreate}
          onCreated={() => {}}
          showKindSegment
        />
      </Suspense>,
    );
    const name = screen.getByLabelText('Название');
    fireEvent.change(name, { target: { value: 'Иван ' } });
    expect(screen.getByText(/второго с тем же названием создать нельзя/)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Создать' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: 'иван' } });
    expect(screen.getByText(/Можно выбрать его или создать ещё одного/)).toBeTruthy();
    expect(
      screen
        .getAllByRole('button', { name: /Клиент|Поставщик|Сотрудник|Банк|Налоги|Прочее/ })
        .map((b) => b.textContent),
    ).toEqual(['Клиент', 'Поставщик', 'Сотрудник', 'Банк', 'Налоги', 'Прочее']);
  });

  it('turns a refusal of the database into the duplicate text', async () => {
    render(
      <QuickCreateCounterpartyDialog
        isOpen
        initialName="ООО Ромашка"
        existing={[]}
        onClose={() => {}}
        onCreate={() =>
          Promise.reject(new Error('plugin:sql|execute: UNIQUE constraint failed: counterparty.name'))
        }
        onCreated={() => {}}
      />,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Создать' })));
    expect(screen.getByRole('alert').textContent).toBe(
      'Контрагент «ООО Ромашка» уже есть. Выберите его: второго с тем же названием создать нельзя.',
    );
  });
});

function RequisitesHost({ onLookup }: { onLookup?: (inn: string) => void }) {
  const [v, setV] = useState<RequisitesValue>({
    name: '',
    inn: '',
    ogrn: '',
    kpp: '',
    address: '',
    notes: '',
  });
  return <CounterpartyRequisitesForm value={v} onChange={setV} onLookupByInn={onLookup} />;
}

describe('CounterpartyRequisitesForm', () => {
  it('keeps digits, checks complete numbers, shows KPP for a 10-digit INN and offers the lookup', () => {
    const onLookup = vi.fn();
    render(<RequisitesHost onLookup={onLookup} />);
    const inn = screen.getByLabelText('ИНН') as HTMLInputElement;
    const lookup = screen.getByLabelText('Заполнить из ЕГРЮЛ') as HTMLButtonElement;
    fireEvent.change(inn, { target: { value: '77-07-08' } });
    expect(inn.value).toBe('770708');
    expect(screen.queryByLabelText('КПП')).toBeNull();
    expect(lookup.disabled).toBe(true);
    fireEvent.change(inn, { target: { value: '7707083894' } });
    expect(screen.getByText('Контрольная сумма не сходится')).toBeTruthy();
    fireEvent.change(inn, { target: { value: '7707083893' } });
    expect(screen.getByLabelText('КПП')).toBeTruthy();
    fireEvent.click(lookup);
    expect(onLookup).toHaveBeenCalledWith('7707083893');
    fireEvent.change(screen.getByLabelText('ОГРН/ОГРНИП'), { target: { value: '1027700132196' } });
    expect(screen.getByText('Невалидный ОГРН/ОГРНИП')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('ОГРН/ОГРНИП'), { target: { value: '1027700132195' } });
    expect(screen.queryByText('Невалидный ОГРН/ОГРНИП')).toBeNull();
  });
});

describe('charts render', () => {
  it('draws a donut per segment, a sparkline base line, labelled bars and top-N rows', () => {
    const { container } = render(
      <>
        <DonutChart
          segments={[
            { value: 3, color: 'red', name: 'А' },
            { value: 1, color: 'blue', name: 'Б' },
          ]}
          label="4"
          sub="март"
        />
        <Sparkline values={[5]} />
        <IncomeExpenseBars
          width={400}
          data={Array.from({ length: 24 }, (_, i) => ({
            label: `м${i}`,
            pos: i,
            neg: 1,
            transferIn: 5,
            transferOut: 5,
          }))}
          showLegend
        />
        <TopNBar
          items={[
            { id: 'a', name: 'Клиент А', value: 9700 },
            { id: 'r', name: 'Прочие', value: 300, restCount: 12 },
          ]}
        />
      </>,
    );
    expect(container.querySelectorAll('.donut-arc')).toHaveLength(2);
    expect(container.querySelector('.chart-spark line')?.getAttribute('stroke-dasharray')).toBe('3 3');
    expect(screen.queryByText('Переводы между своими')).toBeNull();
    expect(screen.getByText('Чистый поток')).toBeTruthy();
    expect(screen.getByText('Прочие · 12 контрагентов')).toBeTruthy();
    expect(screen.getByText('97%')).toBeTruthy();
  });
});
