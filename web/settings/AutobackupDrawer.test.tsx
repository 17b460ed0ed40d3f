// @vitest-environment happy-dom
import type { AutobackupSettings } from '@repositories/autobackup';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { AutobackupDrawer, retainLabel } from './AutobackupDrawer';

afterEach(cleanup);

const DEFAULTS: AutobackupSettings = {
  beforeSync: true,
  onSync: false,
  onImport: true,
  onImportRollback: true,
  everyNOps: 0,
  retainDays: 30,
};

function setup(initial: Partial<AutobackupSettings> = {}) {
  const submitted: AutobackupSettings[] = [];
  let cancelled = 0;
  let finish: () => void = () => {};
  render(
    <AutobackupDrawer
      settings={{ ...DEFAULTS, ...initial }}
      onSubmit={(s) => {
        submitted.push(s);
        return new Promise<void>((done) => {
          finish = done;
        });
      }}
      onCancel={() => {
        cancelled++;
      }}
    />,
  );
  return { submitted, cancelled: () => cancelled, finish: () => finish() };
}

const switchOf = (name: string) => screen.getByRole('switch', { name });

describe('AutobackupDrawer', () => {
  it('labels the day choices with the Russian plural', () => {
    expect([1, 2, 7, 30, 180, 365, 21].map(retainLabel)).toEqual([
      '1 день',
      '2 дня',
      '7 дней',
      '30 дней',
      '180 дней',
      '365 дней',
      '21 день',
    ]);
  });

  it('edits a copy and submits the whole record; the row switches pick the first choice or 0', async () => {
    const { submitted } = setup();
    expect(screen.getByText('Настройки автобэкапа')).toBeTruthy();
    fireEvent.click(switchOf('После входящей синхронизации'));
    fireEvent.click(switchOf('Каждые … операций'));
    fireEvent.click(screen.getByRole('radio', { name: '100' }));
    fireEvent.click(switchOf('Чистить старше'));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Сохранить' }));
    });
    expect(submitted).toEqual([{ ...DEFAULTS, onSync: true, everyNOps: 100, retainDays: 0 }]);
  });

  it('disables the choice while its switch is off and selects the first choice when turned on', async () => {
    const { submitted } = setup({ retainDays: 0 });
    expect((screen.getByRole('radio', { name: '10' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('radio', { name: '7 дней' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(switchOf('Каждые … операций'));
    fireEvent.click(switchOf('Чистить старше'));
    expect(screen.getByRole('radio', { name: '10' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('radio', { name: '7 дней' }).getAttribute('aria-checked')).toBe('true');
    await act(async () => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Enter', ctrlKey: true });
    });
    expect(submitted).toEqual([{ ...DEFAULTS, everyNOps: 10, retainDays: 7 }]);
  });

  it('shows the busy label and ignores cancel while saving', async () => {
    const drawer = setup();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Сохранить' }));
    });
    expect(screen.getByRole('button', { name: /Сохраняем/ })).toBeTruthy();
    expect((switchOf('Перед импортом') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(drawer.cancelled()).toBe(0);
    await act(async () => drawer.finish());
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(drawer.cancelled()).toBe(1);
  });
});
