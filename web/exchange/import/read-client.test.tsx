// @vitest-environment happy-dom
// The wizard's side of the import worker, against a stand-in worker the test drives: progress,
// cancel and a reader's failure as the worker raised it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ImportWizard } from './ImportWizard';
import { ImportReadCancelled, startReadSession } from './read-client';
import type { ReadWorkerMessage } from './read-serve';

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

const lastPosted = () => StandInWorker.last?.posted.at(-1) as { id: number; [k: string]: unknown };
const reply = (value: unknown) =>
  StandInWorker.last?.send({ type: 'reply', id: lastPosted().id, value: value as null });

describe('the reading session', () => {
  it('reports progress and raises a reader failure by its own name', async () => {
    const seen: number[] = [];
    const done = startReadSession().open({ kind: 'table', file: FILE }, { onProgress: (f) => seen.push(f) });
    const w = StandInWorker.last as StandInWorker;
    w.send({ type: 'progress', fraction: 0.5 });
    w.send({
      type: 'error',
      id: lastPosted().id,
      name: 'XlsxParseError',
      message: 'Лист Excel в распакованном виде больше 64 МБ',
    });
    await expect(done).rejects.toMatchObject({
      name: 'XlsxParseError',
      message: 'Лист Excel в распакованном виде больше 64 МБ',
    });
    expect(seen).toEqual([0.5]);
  });

  // The worker sent every row at once, and the page gathered them all before the apply began.
  it('hands the apply one page at a time, each asked for once the one before it is taken', async () => {
    const session = startReadSession();
    const cursor = session.pages<string[]>({ kind: 'import' }, 3).open();
    const first = cursor.next();
    expect(lastPosted()).toMatchObject({ type: 'next', spec: { kind: 'import' } });
    reply([['1'], ['2']]);
    expect(await first).toEqual([['1'], ['2']]);
    const posted = StandInWorker.last?.posted.length;
    const second = cursor.next();
    expect(StandInWorker.last?.posted.length).toBe((posted ?? 0) + 1);
    expect(lastPosted().spec).toBeUndefined();
    reply([['3']]);
    expect(await second).toEqual([['3']]);
    const end = cursor.next();
    reply(null);
    expect(await end).toBeNull();
    expect(StandInWorker.last?.terminated).toBe(false);
    session.close();
    expect(StandInWorker.last?.terminated).toBe(true);
  });

  it('stops the worker at once on cancel, and refuses pages after it', async () => {
    const controller = new AbortController();
    const session = startReadSession();
    const done = session.open({ kind: 'table', file: FILE }, { signal: controller.signal });
    controller.abort();
    await expect(done).rejects.toBeInstanceOf(ImportReadCancelled);
    expect(StandInWorker.last?.terminated).toBe(true);
    await expect(session.pages({ kind: 'import' }, 1).open().next()).rejects.toBeInstanceOf(
      ImportReadCancelled,
    );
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
