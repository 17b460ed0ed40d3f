// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ensureLocaleLoaded } from '@ui/i18n/runtime';
import { LocaleContext } from '@ui/index';
import { afterEach, describe, expect, it } from 'vitest';
import type { SavedDownload } from '../backup/downloads';
import { ExportDialog } from './ExportDialog';
import type { ExportFormat } from './operations';

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('export dialog', () => {
  it('exports the chosen format, locks itself while saving and offers the file', async () => {
    const asked: ExportFormat[] = [];
    const opened: string[] = [];
    let closed = 0;
    let pending = deferred<SavedDownload>();
    render(
      <ExportDialog
        count={5}
        onExport={(f) => {
          asked.push(f);
          return pending.promise;
        }}
        onOpen={(p) => {
          opened.push(p);
          return Promise.reject(new Error('no viewer'));
        }}
        onClose={() => closed++}
      />,
    );
    expect(screen.getByRole('dialog').textContent).toContain('Будет выгружено 5 строк по текущим фильтрам.');
    expect(screen.getByRole('radio', { name: 'CSV' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('radio', { name: 'XLSX' }));
    fireEvent.click(screen.getByTestId('export-run'));
    expect(asked).toEqual(['xlsx']);
    expect(screen.getByTestId('export-run').textContent).toContain('Сохраняем');
    expect((screen.getByRole('button', { name: 'Отмена' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(closed).toBe(0);
    await act(async () =>
      pending.resolve({ path: '/d/quorva_export_20260315_0905.xlsx', fileName: 'x.xlsx' }),
    );
    expect(screen.getByTestId('export-done').textContent).toContain('Экспорт завершён. Сохранено 5 строк.');
    expect(screen.getByTestId('export-path').textContent).toBe('/d/quorva_export_20260315_0905.xlsx');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Открыть файл' })));
    expect(opened).toEqual(['/d/quorva_export_20260315_0905.xlsx']);
    // No program for the file: the dialog says so, with the host's reason.
    expect(screen.getByTestId('export-done').textContent).toContain('Не удалось открыть файл: no viewer');
    fireEvent.click(screen.getAllByRole('button', { name: 'Закрыть' }).at(-1) as HTMLElement);
    expect(closed).toBe(1);
    pending = deferred();
  });

  it('shows a failure with its message and retries; nothing to export disables the button', async () => {
    let calls = 0;
    const { unmount } = render(
      <ExportDialog
        count={21}
        onExport={async () => {
          calls++;
          if (calls === 1) throw new Error('Диск заполнен');
          return { path: '', fileName: 'f.csv' };
        }}
        onClose={() => {}}
      />,
    );
    expect(screen.getByRole('dialog').textContent).toContain('21 строка');
    await act(async () => fireEvent.click(screen.getByTestId('export-run')));
    expect(screen.getByTestId('export-failed').textContent).toContain('Не удалось сохранить файл');
    expect(screen.getByTestId('export-failed').textContent).toContain('Диск заполнен');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Повторить' })));
    expect(screen.getByTestId('export-path').textContent).toBe('f.csv');
    expect(screen.queryByRole('button', { name: 'Открыть файл' })).toBeNull();
    unmount();
    render(<ExportDialog count={0} onExport={async () => ({ path: '', fileName: '' })} onClose={() => {}} />);
    expect((screen.getByTestId('export-run') as HTMLButtonElement).disabled).toBe(true);
  });

  it('says in English why the file did not open', async () => {
    await ensureLocaleLoaded('en');
    render(
      <LocaleContext.Provider value={{ locale: 'en', setLocale: async () => {} }}>
        <ExportDialog
          count={2}
          onExport={async () => ({ path: '/d/x.csv', fileName: 'x.csv' })}
          onOpen={() => Promise.reject(new Error('xdg-open: no application for text/csv'))}
          onClose={() => {}}
        />
      </LocaleContext.Provider>,
    );
    await act(async () => fireEvent.click(screen.getByTestId('export-run')));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Open file' })));
    expect(screen.getByTestId('export-done').textContent).toContain(
      'Could not open the file: xdg-open: no application for text/csv',
    );
  });
});
