// @vitest-environment happy-dom
// The wizard's side of the import worker, against a stand-in worker the test drives: progress,
// cancel and a reader's failure as the worker raised it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ImportWizard } from './ImportWizard';
import { ImportReadCancelled, readFileJob } from './read-client';
import type { ReadWorkerMessage } from './read-worker';

class StandInWorker {
  static last: StandInWorker | null = null;
  onmessage: ((e: MessageEvent<ReadWorkerMessage>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  posted: unknown[] = [];
  terminated = false;
  constructor() {
    StandInWorker.last = this;
  }
  postMessage(m: unknown) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
  send(m: ReadWorkerMessage) {
    this.onmessage?.({ data: m } as MessageEvent<ReadWorkerMessage>);
  }
}

beforeEach(() => {
  vi.stubGlobal('Worker', StandInWorker);
  StandInWorker.last = null;
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const FILE = { name: 'big.xlsx', kind: 'xlsx' as const, bytes: new Uint8Array([0x50, 0x4b, 3, 4]) };

describe('readFileJob', () => {
  it('reports progress, ends the worker when done, and raises a reader failure by its own name', async () => {
    const seen: number[] = [];
    const done = readFileJob({ kind: 'table', file: FILE }, { onProgress: (f) => seen.push(f) });
    const w = StandInWorker.last as StandInWorker;
    w.send({ type: 'progress', fraction: 0.5 });
    w.send({
      type: 'error',
      name: 'XlsxParseError',
      message: 'Лист Excel в распакованном виде больше 64 МБ',
    });
    await expect(done).rejects.toMatchObject({
      name: 'XlsxParseError',
      message: 'Лист Excel в распакованном виде больше 64 МБ',
    });
    expect(seen).toEqual([0.5]);
    expect(w.terminated).toBe(true);
  });

  // The worker sent every row in one message, copied whole beside its own copy.
  it('puts the rows the worker sent in pages back in order ahead of the rest of the result', async () => {
    const done = readFileJob({ kind: 'table', file: FILE });
    const w = StandInWorker.last as StandInWorker;
    w.send({ type: 'rows', rows: [['1'], ['2']] });
    w.send({ type: 'rows', rows: [['3']] });
    w.send({
      type: 'done',
      result: { kind: 'table', table: { headers: ['a'], rows: [], delimiter: ',' }, head: new Uint8Array() },
    });
    expect(await done).toMatchObject({
      kind: 'table',
      table: { headers: ['a'], rows: [['1'], ['2'], ['3']] },
    });
  });

  it('stops the worker at once on cancel', async () => {
    const controller = new AbortController();
    const done = readFileJob({ kind: 'table', file: FILE }, { signal: controller.signal });
    controller.abort();
    await expect(done).rejects.toBeInstanceOf(ImportReadCancelled);
    expect(StandInWorker.last?.terminated).toBe(true);
  });
});

describe('the wizard while a file is read', () => {
  it('shows the progress with a cancel button, and is ready again after cancelling', async () => {
    render(
      <ImportWizard
        accounts={[{ id: 'a1', name: 'Карта', currency: 'RUB' }]}
        onImport={() => {}}
        onImportFromParser={() => {}}
        onCancel={() => {}}
        onPickFile={async () => FILE}
        runningProgress={null}
        entry="generic"
      />,
    );
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Выбрать файл' }));
    });
    await act(async () => {
      StandInWorker.last?.send({ type: 'progress', fraction: 0.42 });
    });
    expect(screen.getByTestId('imp-reading').textContent).toContain('Читаю файл… 42 %');
    await act(async () => {
      fireEvent.click(screen.getByTestId('imp-reading-cancel'));
    });
    expect(StandInWorker.last?.terminated).toBe(true);
    expect(screen.queryByTestId('imp-reading')).toBeNull();
    // A cancel is the user's own choice: no error banner, and the pick button works again.
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByRole('button', { name: 'Выбрать файл' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
