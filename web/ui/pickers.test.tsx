// @vitest-environment happy-dom
import { toIsoDate } from '@base/dates';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Suspense, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CustomPeriodPopover } from './custom-period';
import { DateInput, DateTimePicker, MonthPicker, roundMinute } from './dates';
import { loadNamespace } from './i18n/runtime';
import { buildPeriodOptions, customPresetRange } from './period-options';
import { PeriodSelect } from './period-select';
import {
  AccountSelect,
  CategoryIconPicker,
  CategorySelect,
  CounterpartySelect,
  type PickerCounterparty,
} from './pickers';
import { ChipSelect, Select } from './Select';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const press = (key: string, init: KeyboardEventInit = {}) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });
// Two display frames: the layers measure themselves and take focus by then.
const frames = () =>
  act(
    () =>
      new Promise<void>((r) =>
        requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => r()))),
      ),
  );

function Controlled({ initial = '' }: { initial?: string }) {
  const [v, setV] = useState(initial);
  return (
    <>
      <Select
        label="Валюта"
        value={v}
        onChange={setV}
        options={[
          { value: 'RUB', label: 'Рубль' },
          { value: 'USD', label: 'Доллар', disabled: true },
          { value: 'EUR', label: 'Евро' },
        ]}
      />
      <output>{v}</output>
      <button type="button">снаружи</button>
    </>
  );
}

describe('Select', () => {
  it('is used by keyboard alone: open, move past a disabled option, pick, close', async () => {
    render(<Controlled />);
    const trigger = screen.getByLabelText('Валюта');
    expect(trigger.textContent).toContain('Выберите…');
    trigger.focus();
    press('ArrowDown');
    await frames();
    const list = screen.getByRole('listbox');
    expect(document.activeElement).toBe(list);
    press('ArrowDown');
    press('Enter');
    expect(document.querySelector('output')!.textContent).toBe('EUR');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it('closes on Escape and on a press outside; marks the chosen option', async () => {
    render(<Controlled initial="RUB" />);
    fireEvent.click(screen.getByLabelText('Валюта'));
    await frames();
    expect(screen.getByRole('option', { name: 'Рубль' }).getAttribute('aria-selected')).toBe('true');
    press('Escape');
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByLabelText('Валюта'));
    fireEvent.mouseDown(screen.getByText('снаружи'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('shows "Список пуст" for no options', () => {
    render(<Select value="" options={[]} onChange={() => {}} aria-label="Пусто" />);
    fireEvent.click(screen.getByLabelText('Пусто'));
    expect(screen.getByText('Список пуст')).toBeTruthy();
  });

  it('ChipSelect shows the first option for an unknown value and reports a pick', () => {
    const onChange = vi.fn();
    render(
      <ChipSelect
        value="zzz"
        onChange={onChange}
        options={[
          { value: 'all', label: 'Тип: все', icon: 'filter' },
          { value: 'expense', label: 'Расход', icon: 'arrowUp' },
        ]}
      />,
    );
    const chip = screen.getByRole('button');
    expect(chip.textContent).toBe('Тип: все');
    fireEvent.click(chip);
    fireEvent.click(screen.getByRole('option', { name: 'Расход' }));
    expect(onChange).toHaveBeenCalledWith('expense');
  });
});

const accounts = [
  { id: 'a1', name: 'Наличные', kind: 'cash', currency: 'RUB', sort_order: 0 },
  { id: 'a2', name: 'Тинькофф', kind: 'card', currency: 'RUB', sort_order: 1 },
  { id: 'a3', name: 'Альфа карта', kind: 'card', currency: 'USD', sort_order: 0 },
  { id: 'a4', name: 'Старая карта', kind: 'card', currency: 'RUB', archived_at: 1 },
];

describe('AccountSelect', () => {
  it('groups by kind, hides archived ones, and searches with Enter picking a single result', async () => {
    const onChange = vi.fn();
    render(<AccountSelect label="Счёт" value="" onChange={onChange} accounts={accounts} />);
    fireEvent.click(screen.getByLabelText('Счёт'));
    await frames();
    const dialog = screen.getByRole('dialog', { name: 'Счёт' });
    expect(within(dialog).getByText('Наличные · 1')).toBeTruthy();
    expect(within(dialog).getByText('Дебетовая карта · 2')).toBeTruthy();
    expect(within(dialog).queryByText('Старая карта')).toBeNull();
    const names = [...dialog.querySelectorAll('.cs-row__name')].map((n) => n.textContent);
    expect(names).toEqual(['Наличные', 'Альфа карта', 'Тинькофф']);
    const search = within(dialog).getByLabelText('Поиск счёта');
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(within(dialog).getByText('По «zzz» ничего не найдено')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'альф' } });
    expect(dialog.querySelector('mark')?.textContent).toBe('Альф');
    press('Escape');
    expect((search as HTMLInputElement).value).toBe('');
    fireEvent.change(search, { target: { value: 'тинь' } });
    press('Enter');
    expect(onChange).toHaveBeenCalledWith('a2');
  });

  it('is used by keyboard alone: Alt+Down opens, arrows move the active row, Enter picks', async () => {
    const onChange = vi.fn();
    render(<AccountSelect label="Счёт" value="" onChange={onChange} accounts={accounts} />);
    screen.getByLabelText('Счёт').focus();
    press('ArrowDown', { altKey: true });
    await frames();
    const search = screen.getByLabelText('Поиск счёта');
    expect(document.activeElement).toBe(search);
    press('ArrowDown');
    press('ArrowDown');
    const active = document.getElementById(search.getAttribute('aria-activedescendant')!);
    expect(active?.textContent).toContain('Альфа карта');
    press('Enter');
    expect(onChange).toHaveBeenCalledWith('a3');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows an archived value with its mark only when allowed', () => {
    const { rerender } = render(
      <AccountSelect label="Счёт" value="a4" onChange={() => {}} accounts={accounts} />,
    );
    expect(screen.getByLabelText('Счёт').textContent).toContain('Выберите счёт');
    rerender(
      <AccountSelect label="Счёт" value="a4" onChange={() => {}} accounts={accounts} allowArchivedValue />,
    );
    expect(screen.getByLabelText('Счёт').textContent).toContain('Старая карта');
    expect(screen.getByLabelText('Счёт').textContent).toContain('(в архиве)');
  });
});

const categories = [
  { id: 'food', name: 'Еда', kind: 'expense', parent_id: null },
  { id: 'cafe', name: 'Кафе', kind: 'expense', parent_id: 'food' },
  { id: 'shop', name: 'Продукты', kind: 'expense', parent_id: 'food' },
  { id: 'salary', name: 'Зарплата', kind: 'income', parent_id: null },
  { id: 'corr', name: 'Корректировка', kind: 'system', parent_id: null },
  { id: 'orphan', name: 'Сирота', kind: 'expense', parent_id: 'gone' },
];

describe('CategorySelect', () => {
  it('filters by kind keeping system ones, and finds a name typed on the Latin layout', async () => {
    const onChange = vi.fn();
    render(
      <CategorySelect
        label="Категория"
        value=""
        onChange={onChange}
        categories={categories}
        kind="expense"
      />,
    );
    fireEvent.click(screen.getByLabelText('Категория'));
    await frames();
    const dialog = screen.getByRole('dialog', { name: 'Категория' });
    const roots = [...dialog.querySelectorAll('.cs-list > [role="option"] .cs-row__name')].map(
      (n) => n.textContent,
    );
    expect(roots).toEqual(['Еда', 'Корректировка', 'Сирота']);
    fireEvent.change(within(dialog).getByLabelText('Поиск категории'), { target: { value: 'rfat' } });
    expect(dialog.querySelector('mark')?.textContent).toBe('Кафе');
    expect(within(dialog).getByText('Еда › Кафе')).toBeTruthy();
    press('Enter');
    expect(onChange).toHaveBeenCalledWith('cafe');
  });

  it('opens the chosen category group and picks the whole group', async () => {
    const onChange = vi.fn();
    render(<CategorySelect label="Категория" value="cafe" onChange={onChange} categories={categories} />);
    expect(screen.getByLabelText('Категория').textContent).toContain('Еда›Кафе');
    fireEvent.click(screen.getByLabelText('Категория'));
    await frames();
    const group = screen.getByRole('group', { name: 'Еда' });
    expect(within(group).getByText('подкатегории')).toBeTruthy();
    fireEvent.click(within(group).getByText('Выбрать всю группу'));
    expect(onChange).toHaveBeenCalledWith('food');
  });

  it('offers to create a category when nothing is found', async () => {
    const onCreate = vi.fn();
    render(
      <CategorySelect
        label="Категория"
        value=""
        onChange={() => {}}
        categories={categories}
        onCreateRequested={onCreate}
      />,
    );
    fireEvent.click(screen.getByLabelText('Категория'));
    await frames();
    fireEvent.change(screen.getByLabelText('Поиск категории'), { target: { value: '  Кино ' } });
    fireEvent.click(screen.getByText('Создать «Кино»'));
    expect(onCreate).toHaveBeenCalledWith('Кино');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

const counterparties: PickerCounterparty[] = [
  { id: 'c1', name: 'Ромашка', inn: '7707083893' },
  { id: 'c2', name: 'Альфа 770708', is_favorite: true },
  { id: 'c3', name: 'Бета', note: 'платит 7707083893 раз в месяц' },
  { id: 'c4', name: '<b>Жирный</b>' },
];

describe('CounterpartySelect', () => {
  it('finds by INN after every name match, favourites first, names as text', async () => {
    const onChange = vi.fn();
    await loadNamespace('ru', 'counterparty');
    render(
      <Suspense fallback="…">
        <CounterpartySelect
          label="Контрагент"
          value=""
          onChange={onChange}
          counterparties={counterparties}
          allowEmpty
        />
      </Suspense>,
    );
    fireEvent.click(await screen.findByLabelText('Контрагент'));
    await frames();
    const dialog = screen.getByRole('dialog', { name: 'Контрагент' });
    expect(within(dialog).getByText('<b>Жирный</b>')).toBeTruthy();
    expect(dialog.querySelector('b')).toBeNull();
    fireEvent.change(within(dialog).getByLabelText('Поиск контрагента'), { target: { value: '770708' } });
    const names = [...dialog.querySelectorAll('.cs-row__name')].map((n) => n.textContent);
    expect(names).toEqual(['Без контрагента', 'Альфа 770708', 'Бета', 'Ромашка']);
    press('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('date fields', () => {
  it('DateInput refuses a typed date after max and keeps the value; a good date is rewritten', () => {
    const onChange = vi.fn();
    const today = toIsoDate(new Date());
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    render(<DateInput label="Дата" value="" onChange={onChange} max={today} />);
    const input = screen.getByLabelText('Дата') as HTMLInputElement;
    input.focus();
    fireEvent.change(input, {
      target: { value: `${tomorrow.getDate()}.${tomorrow.getMonth() + 1}.${tomorrow.getFullYear()}` },
    });
    press('Enter');
    expect(onChange).not.toHaveBeenCalled();
    expect(input.getAttribute('aria-invalid')).toBe('true');
    fireEvent.change(input, { target: { value: '5.1.2026' } });
    fireEvent.blur(input);
    expect(onChange).toHaveBeenCalledWith('2026-01-05');
    expect(input.value).toBe('05.01.2026');
  });

  it('DateInput calendar disables days past max and picks a day', async () => {
    const onChange = vi.fn();
    render(<DateInput label="Дата" value="2026-03-10" onChange={onChange} max="2026-03-20" />);
    screen.getByLabelText('Дата').focus();
    press('ArrowDown', { altKey: true });
    await frames();
    const cal = screen.getByRole('dialog', { name: 'Дата' });
    expect(within(cal).getByText('Март 2026')).toBeTruthy();
    expect((within(cal).getByLabelText('21 Март 2026') as HTMLButtonElement).disabled).toBe(true);
    expect(cal.querySelectorAll('.date-cell')).toHaveLength(42);
    fireEvent.click(within(cal).getByLabelText('12 Март 2026'));
    expect(onChange).toHaveBeenCalledWith('2026-03-12');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('DateTimePicker reshapes typed digits and rounds "Сейчас" to the step', async () => {
    const onChange = vi.fn();
    render(<DateTimePicker label="Когда" value="" onChange={onChange} />);
    const input = screen.getByLabelText('Когда') as HTMLInputElement;
    input.focus();
    fireEvent.change(input, { target: { value: '050120261430' } });
    expect(input.value).toBe('05.01.2026 14:30');
    press('Enter');
    expect(onChange).toHaveBeenCalledWith('2026-01-05T14:30');
    expect(roundMinute(58, 5)).toBe(0);
    expect(roundMinute(57, 5)).toBe(55);
    expect(roundMinute(2, 5)).toBe(0);
  });

  it('MonthPicker sets the month and clears it', async () => {
    const onChange = vi.fn();
    render(<MonthPicker label="Месяц" value="2026-03" onChange={onChange} />);
    expect(screen.getByLabelText('Месяц').textContent).toContain('Март 2026');
    fireEvent.click(screen.getByLabelText('Месяц'));
    fireEvent.click(screen.getByLabelText('Предыдущий год'));
    fireEvent.click(screen.getByLabelText('Май 2025'));
    expect(onChange).toHaveBeenCalledWith('2025-05');
    cleanup();
    render(<MonthPicker label="Месяц" value="2026-13" onChange={onChange} />);
    expect(screen.getByLabelText('Месяц').textContent).toContain('Выберите месяц');
  });
});

describe('period chooser', () => {
  it('CustomPeriodPopover sums up days inclusively and applies only a valid range', () => {
    const onApply = vi.fn();
    const { rerender } = render(
      <CustomPeriodPopover
        from="2026-03-01"
        to="2026-03-01"
        onChangeFrom={() => {}}
        onChangeTo={() => {}}
        onApply={onApply}
        onCancel={() => {}}
      />,
    );
    expect(screen.getByText('1 марта · 1 день')).toBeTruthy();
    rerender(
      <CustomPeriodPopover
        from="2026-03-01"
        to="2026-03-11"
        onChangeFrom={() => {}}
        onChangeTo={() => {}}
        onApply={onApply}
        onCancel={() => {}}
      />,
    );
    expect(screen.getByText('1–11 марта · 11 дней')).toBeTruthy();
    rerender(
      <CustomPeriodPopover
        from="2026-03-11"
        to=""
        onChangeFrom={() => {}}
        onChangeTo={() => {}}
        onApply={onApply}
        onCancel={() => {}}
      />,
    );
    expect(screen.getByText('Выберите корректный диапазон')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Применить' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('PeriodSelect reports a plain option and applies a custom range from a preset', async () => {
    const onChangeValue = vi.fn();
    const onApply = vi.fn();
    const options = buildPeriodOptions(new Date(2026, 2, 15));
    const { rerender } = render(
      <PeriodSelect
        value="all"
        options={options}
        customFrom=""
        customTo=""
        onChangeValue={onChangeValue}
        variant="chip"
        aria-label="Период"
      />,
    );
    fireEvent.click(screen.getByLabelText('Период'));
    fireEvent.click(await screen.findByRole('option', { name: /Сегодня/ }));
    expect(onChangeValue).toHaveBeenCalledWith('today');
    rerender(
      <PeriodSelect
        value="custom"
        options={options}
        customFrom="2026-03-10"
        customTo="2026-03-01"
        onChangeValue={onChangeValue}
        onApply={onApply}
        aria-label="Период"
      />,
    );
    expect(screen.getByLabelText('Период').textContent).toBe('произвольно');
    fireEvent.click(screen.getByLabelText('Период'));
    fireEvent.click(await screen.findByRole('option', { name: /Произвольно…/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Прошлый месяц' }));
    fireEvent.click(screen.getByRole('button', { name: 'Применить' }));
    const prev = customPresetRange('prevMonth', new Date());
    expect(onApply).toHaveBeenCalledWith('custom', prev.from, prev.to);
    expect(screen.queryByRole('dialog', { name: 'Произвольный период' })).toBeNull();
  });
});

describe('CategoryIconPicker', () => {
  it('names each icon by its group and words, never by the bare identifier', () => {
    render(<CategoryIconPicker value="insurance_car" onChange={vi.fn()} />);
    const cells = [...document.querySelectorAll<HTMLButtonElement>('.icon-picker__cell')];
    expect(cells.length).toBeGreaterThan(10);
    for (const b of cells) {
      const name = b.getAttribute('aria-label') ?? '';
      expect(name).not.toBe(b.dataset.iconKey);
      expect(name).not.toMatch(/_/);
    }
    const chosen = cells.find((b) => b.getAttribute('aria-pressed') === 'true');
    expect(chosen?.getAttribute('aria-label')).toMatch(/: insurance car$/);
  });
});
