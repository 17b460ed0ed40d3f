// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { APP_ICON_PATHS } from './app-icons';
import {
  Avatar,
  avatarInitials,
  Button,
  Checkbox,
  NumberStepper,
  SearchInput,
  SegmentedControl,
  Switch,
  TextField,
} from './controls';
import { AmountField, ConfirmDeleteButton, DrawerShell } from './drawer';
import { useBusyAction, useDebouncedValue } from './hooks';
import { LoadingScreen, MinimalLoader } from './loaders';
import { Modal } from './Modal';
import { createSafeStorage } from './storage';
import { ToastProvider, useToast } from './Toast';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const key = (key: string, init: KeyboardEventInit = {}) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });

describe('icons', () => {
  it('has the 95 interface icons, each drawn with strokes', () => {
    expect(Object.keys(APP_ICON_PATHS)).toHaveLength(95);
    for (const [name, paths] of Object.entries(APP_ICON_PATHS)) expect(paths.length, name).toBeGreaterThan(0);
  });
});

describe('useBusyAction', () => {
  it('runs once for a double click and re-enables after a failure, passing it on', async () => {
    let release!: () => void;
    const action = vi.fn(() => new Promise<void>((r) => (release = r)));
    const { result } = renderHook(() => useBusyAction(action));
    let first!: Promise<unknown>;
    act(() => {
      first = result.current[0]();
      void result.current[0]();
    });
    expect(action).toHaveBeenCalledTimes(1);
    expect(result.current[1]).toBe(true);
    await act(async () => {
      release();
      await first;
    });
    expect(result.current[1]).toBe(false);

    const failing = renderHook(() => useBusyAction(async () => Promise.reject(new Error('нет'))));
    await act(async () => {
      await expect(failing.result.current[0]()).rejects.toThrow('нет');
    });
    expect(failing.result.current[1]).toBe(false);
  });
});

describe('useDebouncedValue', () => {
  it('reports after the delay, restarts on typing and follows the outside value', () => {
    vi.useFakeTimers();
    const onCommit = vi.fn();
    const { result, rerender } = renderHook(({ v }) => useDebouncedValue(v, onCommit, 300), {
      initialProps: { v: '' },
    });
    act(() => result.current[1]('к'));
    act(() => vi.advanceTimersByTime(200));
    act(() => result.current[1]('ко'));
    act(() => vi.advanceTimersByTime(299));
    expect(onCommit).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onCommit).toHaveBeenCalledExactlyOnceWith('ко');

    act(() => result.current[1]('кот'));
    rerender({ v: 'из фильтра' });
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current[0]).toBe('из фильтра');
    expect(onCommit).toHaveBeenCalledTimes(1);
  });
});

describe('safe storage', () => {
  it('falls back on every failure and never throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    } as unknown as Storage;
    const s = createSafeStorage(() => broken);
    expect(s.get('k')).toBeNull();
    expect(s.set('k', 'v')).toBe(false);
    expect(() => s.remove('k')).not.toThrow();
    expect(s.getJson('k', [1])).toEqual([1]);
    const none = createSafeStorage(() => {
      throw new Error('no storage');
    });
    expect(none.getJson('k', 'd')).toBe('d');

    const map = new Map<string, string>();
    const ok = createSafeStorage(
      () =>
        ({
          getItem: (k: string) => map.get(k) ?? null,
          setItem: (k: string, v: string) => map.set(k, v),
          removeItem: (k: string) => map.delete(k),
        }) as unknown as Storage,
    );
    map.set('bad', '{not json');
    expect(ok.getJson('bad', 0)).toBe(0);
    expect(ok.setJson('arr', ['a'])).toBe(true);
    const isStrings = (v: unknown): v is string[] =>
      Array.isArray(v) && v.every((x) => typeof x === 'string');
    expect(ok.getJson('arr', [], isStrings)).toEqual(['a']);
    map.set('arr', '[1]');
    expect(ok.getJson('arr', ['d'], isStrings)).toEqual(['d']);
  });
});

function StepperHost({ initial }: { initial: number }) {
  const [v, setV] = useState(initial);
  return <NumberStepper value={v} onChange={setV} min={2} max={5} ariaLabel="Число" />;
}

let toastApi!: ReturnType<typeof useToast>;
function GrabToast() {
  toastApi = useToast();
  return null;
}

describe('controls', () => {
  it('Avatar shows the first letters of two words, upper-cased', () => {
    expect(avatarInitials('анна мария петрова')).toBe('АМ');
    expect(avatarInitials('  ivan  ')).toBe('I');
    render(<Avatar name="анна мария петрова" />);
    expect(screen.getByTitle('анна мария петрова').textContent).toBe('АМ');
  });

  it('a loading Button is disabled, busy and shows the busy label with dots', () => {
    const onClick = vi.fn();
    render(
      <Button loading loadingLabel="Сохраняем" iconRight="arrowRt" onClick={onClick}>
        Сохранить
      </Button>,
    );
    const b = screen.getByRole('button');
    expect(b).toHaveProperty('disabled', true);
    expect(b.getAttribute('aria-busy')).toBe('true');
    expect(b.textContent).toBe('Сохраняем...');
    expect(b.querySelector('[data-icon="arrowRt"]')).toBeNull();
  });

  it('TextField ties its error text to the input and announces it', () => {
    render(
      <TextField label="Название" value="" onChange={() => {}} hint="подсказка" error="Введите название" />,
    );
    const input = screen.getByLabelText('Название');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('Введите название');
    expect(input.getAttribute('aria-describedby')).toBe(alert.id);
    expect(screen.queryByText('подсказка')).toBeNull();
    expect(input.id).toMatch(/^s-input-/);
  });

  it('Checkbox and Switch keep their own state without a value and follow a given one', () => {
    const onChange = vi.fn();
    render(
      <>
        <Checkbox label="сам" onChange={onChange} />
        <Checkbox label="задан" checked={false} onChange={onChange} />
        <Checkbox label="выключен" disabled onChange={onChange} />
        <Switch label="авто" />
      </>,
    );
    fireEvent.click(screen.getByLabelText('сам'));
    expect(screen.getByLabelText<HTMLInputElement>('сам').checked).toBe(true);
    fireEvent.click(screen.getByLabelText('задан'));
    expect(screen.getByLabelText<HTMLInputElement>('задан').checked).toBe(false);
    expect(onChange.mock.calls).toEqual([[true], [true]]);
    const sw = screen.getByRole('switch');
    fireEvent.click(sw);
    expect(sw.getAttribute('aria-checked')).toBe('true');
  });

  it('NumberStepper clamps, disables at the bounds and answers the keys', () => {
    render(<StepperHost initial={0} />);
    const spin = screen.getByRole('spinbutton');
    expect(screen.getByLabelText<HTMLButtonElement>('Уменьшить').disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Увеличить'));
    expect(spin.getAttribute('aria-valuenow')).toBe('2');
    spin.focus();
    key('End');
    expect(spin.getAttribute('aria-valuenow')).toBe('5');
    expect(screen.getByLabelText<HTMLButtonElement>('Увеличить').disabled).toBe(true);
    key('ArrowDown');
    key('ArrowLeft');
    expect(spin.getAttribute('aria-valuenow')).toBe('3');
    key('Home');
    expect(spin.getAttribute('aria-valuenow')).toBe('2');
    expect(screen.getByLabelText('Увеличить').getAttribute('tabindex')).toBe('-1');
  });

  it('SegmentedControl ignores disabled options and moves by arrows', () => {
    const onChange = vi.fn();
    render(
      <SegmentedControl<string>
        options={['Список', { value: 'x', label: 'Нет', disabled: true }, 'Календарь']}
        value="Список"
        onChange={onChange}
      />,
    );
    fireEvent.click(screen.getByRole('radio', { name: 'Нет' }));
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole('radio', { name: 'Список' }), { key: 'ArrowRight' });
    expect(onChange).toHaveBeenCalledWith('Календарь');
  });

  it('SearchInput keeps its own text, clears it and marks the hot-key target', () => {
    const onChange = vi.fn();
    render(<SearchInput onChange={onChange} hotkeySearchTarget />);
    const input = screen.getByRole('searchbox');
    expect(input.getAttribute('data-hotkey-search')).toBe('true');
    expect(input.getAttribute('placeholder')).toBe('Поиск…');
    fireEvent.change(input, { target: { value: 'кофе' } });
    fireEvent.click(screen.getByLabelText('Очистить'));
    expect((input as HTMLInputElement).value).toBe('');
    expect(onChange.mock.calls).toEqual([['кофе'], ['']]);
  });

  it('AmountField keeps only what an amount may hold', () => {
    const onChange = vi.fn();
    render(<AmountField label="Сумма" value="" onChange={onChange} currency="RUB" />);
    fireEvent.change(screen.getByLabelText('Сумма'), { target: { value: '12б5x' } });
    expect(onChange).toHaveBeenCalledWith('12,5');
    expect(screen.getByText('₽')).toBeTruthy();
  });
});

describe('Modal', () => {
  it('closes on Escape and on the backdrop, not on a press inside', () => {
    const onClose = vi.fn();
    render(
      <Modal title="Удалить?" onClose={onClose}>
        <p>текст</p>
      </Modal>,
    );
    expect(screen.getByRole('dialog', { name: 'Удалить?' })).toBeTruthy();
    fireEvent.mouseDown(screen.getByText('текст'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector('.smodal-backdrop')!);
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('without onClose ignores Escape and the backdrop, and shows no close button', () => {
    render(<Modal title="Нельзя закрыть">x</Modal>);
    key('Escape');
    fireEvent.mouseDown(document.querySelector('.smodal-backdrop')!);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(screen.queryByLabelText('Закрыть')).toBeNull();
  });

  it('Escape reaches only the top layer', () => {
    const drawerCancel = vi.fn();
    const modalClose = vi.fn();
    render(
      <DrawerShell title="Операция" onCancel={drawerCancel}>
        <Modal title="Новая категория" onClose={modalClose} />
      </DrawerShell>,
    );
    key('Escape');
    expect(modalClose).toHaveBeenCalledTimes(1);
    expect(drawerCancel).not.toHaveBeenCalled();
  });
});

describe('DrawerShell', () => {
  it('cancels with Escape, submits with Ctrl+Enter and Cmd+Enter, and shows the hint', () => {
    const onCancel = vi.fn();
    const onSubmit = vi.fn();
    render(
      <DrawerShell title="Новая операция" onCancel={onCancel} onSubmit={onSubmit}>
        <input aria-label="Сумма" />
      </DrawerShell>,
    );
    expect(screen.getByText('Esc · отменить · Ctrl+↵ · сохранить')).toBeTruthy();
    screen.getByLabelText('Сумма').focus();
    key('Enter');
    expect(onSubmit).not.toHaveBeenCalled();
    key('Enter', { ctrlKey: true });
    key('Enter', { metaKey: true });
    expect(onSubmit).toHaveBeenCalledTimes(2);
    key('Escape');
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('while busy neither cancels nor submits', () => {
    const onCancel = vi.fn();
    const onSubmit = vi.fn();
    render(<DrawerShell title="Т" onCancel={onCancel} onSubmit={onSubmit} busy />);
    key('Escape');
    key('Enter', { ctrlKey: true });
    fireEvent.mouseDown(document.querySelector('.drawer-backdrop')!);
    expect(onCancel).not.toHaveBeenCalled();
    expect(onSubmit).not.toHaveBeenCalled();
  });
});

describe('ConfirmDeleteButton', () => {
  it('takes two clicks, shows the busy label and runs once', async () => {
    let release!: () => void;
    const onConfirm = vi.fn(() => new Promise<void>((r) => (release = r)));
    render(<ConfirmDeleteButton onConfirm={onConfirm} confirmLabel="Точно удалить" />);
    fireEvent.click(screen.getByRole('button', { name: 'Удалить' }));
    expect(onConfirm).not.toHaveBeenCalled();
    // The armed button stands alone: the drawer's own "Отмена" is the one way back.
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Точно удалить']);
    const confirm = screen.getByRole('button', { name: 'Точно удалить' });
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: /Удаляем/ }).getAttribute('aria-busy')).toBe('true');
    await act(async () => release());
  });

  it('disarms after a while without the second click', () => {
    vi.useFakeTimers();
    render(<ConfirmDeleteButton onConfirm={() => {}} disarmAfterMs={1000} />);
    fireEvent.click(screen.getByRole('button', { name: 'Удалить' }));
    act(() => vi.advanceTimersByTime(1001));
    expect(screen.getByRole('button', { name: 'Удалить' })).toBeTruthy();
  });
});

describe('toasts and loaders', () => {
  it('shows one toast at a time and removes it after its duration', () => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <GrabToast />
      </ToastProvider>,
    );
    act(() => toastApi.show('Первый'));
    act(() => vi.advanceTimersByTime(2000));
    act(() => toastApi.show('Второй', { tone: 'pos', durationMs: 1000 }));
    expect(screen.getAllByRole('status').map((n) => n.textContent)).toEqual(['Второй']);
    act(() => vi.advanceTimersByTime(999));
    expect(screen.queryByText('Второй')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('LoadingScreen marks stages by stageIdx and progress', () => {
    render(<LoadingScreen stageIdx={2} progress={0.5} />);
    expect(screen.getByText('50%')).toBeTruthy();
    const rows = [...document.querySelectorAll('.stage-row')].map((r) => r.className.split(' ')[1]);
    expect(rows).toEqual(['is-done', 'is-done', 'is-active', 'is-pending']);
    expect(screen.getByText('история транзакций')).toBeTruthy();
    cleanup();
    render(<LoadingScreen progress={7} stageIdx={99} />);
    expect(screen.getByText('100%')).toBeTruthy();
    expect(document.querySelectorAll('.stage-row.is-done')).toHaveLength(4);
    cleanup();
    render(<MinimalLoader />);
    expect(screen.getByRole('status').textContent).toBe('Загрузка');
  });
});
