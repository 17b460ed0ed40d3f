// @vitest-environment happy-dom
import { act, render, screen, waitFor } from '@testing-library/react';
import { Suspense } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { findNamespace } from './namespaces';
import { useNamespace, useTranslate } from './react';

function SyncTitle() {
  useNamespace('sync');
  return <p>{useTranslate()('sync.probe')}</p>;
}

describe('useNamespace', () => {
  it('suspends two screens of one area on a single load, then renders its texts', async () => {
    const entry = findNamespace('sync')!;
    const real = entry.loaders.ru;
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const loader = vi.fn(async () => {
      await gate;
      return { 'sync.probe': 'Синхронизация готова' };
    });
    entry.loaders.ru = loader;
    try {
      // Rendered inside an async act so React tracks the suspended load and retries when it settles.
      await act(async () => {
        render(
          <Suspense fallback={<span>ждём</span>}>
            <SyncTitle />
            <SyncTitle />
          </Suspense>,
        );
      });
      expect(screen.getByText('ждём')).toBeTruthy();
      await act(async () => release());
      await waitFor(() => expect(screen.getAllByText('Синхронизация готова')).toHaveLength(2));
      expect(loader).toHaveBeenCalledTimes(1);
    } finally {
      entry.loaders.ru = real;
    }
  });
});
