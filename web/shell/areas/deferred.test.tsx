import { until } from '@base/testing';
// @vitest-environment happy-dom
// The counterparties screen asks for the figures over all time and shows its loader in its own
// place until they are in, rather than a list of zeros.
import type { ReadyStore } from '@data/store';
import { createCounterparty } from '@repositories/counterparties';
import { act, cleanup, render, screen } from '@testing-library/react';
import type { SQL } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import { afterEach, expect, it } from 'vitest';
import type { RootController } from '../controller';
import { startedOnFreshBook, testControllerDeps } from '../testing';
import { CounterpartiesTab } from './overview-views';

const dialect = new SQLiteAsyncDialect();
let controller: RootController | null = null;
afterEach(() => {
  cleanup();
  controller?.stop();
});

/**
 * A ready controller on the counterparties screen's book, with one counterparty, whose grouped
 * reads by counterparty go through `grouped` (to hold or fail them).
 */
async function counterpartiesBook(grouped: (read: () => Promise<unknown>) => Promise<unknown>) {
  const c = await startedOnFreshBook(testControllerDeps('counterparties'));
  controller = c;
  const store = c.state.get().store as ReadyStore;
  await createCounterparty(store.db, { bookId: store.book.id, name: 'Магазин' }, store.ctx());
  await c.refreshAll();
  const db = new Proxy(store.db, {
    get(target, prop, receiver) {
      if (prop !== 'all') return Reflect.get(target, prop, receiver);
      return (q: SQL) =>
        /GROUP BY "counterparty_id"/.test(dialect.sqlToQuery(q).sql)
          ? grouped(() => target.all(q))
          : target.all(q);
    },
  });
  c.state.set({ store: { ...store, db } as ReadyStore });
  return c;
}

it('shows the loader until the figures of every counterparty are read', async () => {
  // The reads of the ask wait until released.
  const waiting: (() => void)[] = [];
  const c = await counterpartiesBook(async (read) => {
    await new Promise<void>((r) => waiting.push(r));
    return read();
  });
  const view = render(<CounterpartiesTab controller={c} bookKind="personal" />);
  await until(() => waiting.length > 0, { tries: 300, step: (wait) => act(wait) });
  expect(view.container.querySelector('.screen-loader')).not.toBeNull();
  expect(screen.queryByText('Магазин')).toBeNull();
  expect(c.state.get().deferred.allTime).toBe('loading');
  await act(async () => {
    for (const r of waiting.splice(0)) r();
  });
  expect(await screen.findByText('Магазин', {}, { timeout: 8000 })).toBeTruthy();
  expect(view.container.querySelector('.screen-loader')).toBeNull();
  expect(c.state.get().deferred.allTime).toBe('ready');
});

it('says so in a banner when the figures cannot be read, and leaves them to the next ask', async () => {
  const c = await counterpartiesBook(async () => {
    throw new Error('disk I/O error');
  });
  const view = render(<CounterpartiesTab controller={c} bookKind="personal" />);
  await until(() => Boolean(c.state.get().banner), { tries: 300, step: (wait) => act(wait) });
  expect(c.state.get().banner?.text).toContain('disk I/O error');
  expect(c.state.get().deferred.allTime).toBe('waiting');
  expect(view.container.querySelector('.screen-loader')).not.toBeNull();
});
