// @vitest-environment happy-dom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppErrorBoundary, CRASH_LOG_LIMIT, crashLogLine, reportRenderCrash } from './AppErrorBoundary';

afterEach(cleanup);

function Boom(): never {
  throw new RangeError('bad index');
}

describe('render crashes', () => {
  it('shows the fatal card with the failure name and a restart button', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <AppErrorBoundary>
        <Boom />
      </AppErrorBoundary>,
    );
    expect(screen.getByText('Что-то пошло не так')).toBeTruthy();
    expect(screen.getByText('RangeError')).toBeTruthy();
    expect(screen.getByRole('button', { name: /Перезапустить/ })).toBeTruthy();
    expect(spy.mock.calls.some((c) => c[0] === '[AppErrorBoundary] render crash')).toBe(true);
    spy.mockRestore();
  });

  it('sends the first 2,000 characters of the crash line, and ignores a failing send', async () => {
    const e = new Error('m');
    e.stack = `Error: m\n${'x'.repeat(5000)}`;
    const line = crashLogLine(e);
    expect(line.startsWith('[ui] render crash: Error: m\nError: m\n')).toBe(true);
    expect(line).toHaveLength(CRASH_LOG_LIMIT);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const send = vi.fn(async () => {
      throw new Error('host gone');
    });
    expect(() => reportRenderCrash(e, 'at Boom', send)).not.toThrow();
    expect(send).toHaveBeenCalledWith(line);
    spy.mockRestore();
  });
});
