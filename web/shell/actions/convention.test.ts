import type { ReadyStore } from '@data/store';
import { describe, expect, it, vi } from 'vitest';
import { type ActionHost, defineActions, joinTables } from './convention';

function host(store: ReadyStore | null = {} as ReadyStore) {
  const calls: string[] = [];
  const h: ActionHost = {
    store: () => store,
    refreshAll: async () => void calls.push('refreshAll'),
    reloadBooks: async () => void calls.push('books'),
    notifyDataChanged: () => void calls.push('change'),
    closeOverlay: () => void calls.push('close'),
    showBanner: (text, kind) => void calls.push(`banner:${kind}:${text}`),
  };
  return { h, calls };
}

describe('the handler convention', () => {
  it('runs the call, then reloads, counts the change and closes, in that order', async () => {
    const { h, calls } = host();
    const run = vi.fn(async (_s: ReadyStore, id: string) => {
      calls.push(`run:${id}`);
      return id.length;
    });
    const actions = defineActions(h, {
      handleDelete: { phrase: 'удалить операцию', run, reload: 'refreshAll', change: true, close: true },
    });
    await expect(actions.handleDelete('tx-1')).resolves.toBe(4);
    expect(calls).toEqual(['run:tx-1', 'refreshAll', 'change', 'close']);
  });

  it('on failure banners the humanised error under the phrase and keeps the overlay', async () => {
    const { h, calls } = host();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const actions = defineActions(h, {
      handleSave: {
        phrase: 'сохранить операцию',
        run: async () => {
          throw new Error('SQLITE_BUSY');
        },
        reload: 'refreshAll',
        change: true,
        close: true,
      },
    });
    await expect(actions.handleSave()).resolves.toBeUndefined();
    expect(calls).toEqual(['banner:warning:Не удалось сохранить операцию. Попробуйте ещё раз.']);
    spy.mockRestore();
  });

  it('does nothing without an open book', async () => {
    const { h, calls } = host(null);
    const run = vi.fn(async () => 1);
    const actions = defineActions(h, { handleX: { phrase: 'x', run, change: true } });
    await actions.handleX();
    expect(run).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });
});

describe('a domain joined from its parts', () => {
  it("keeps every part's handler and refuses a name two parts give", () => {
    const opening = { openDrawer: () => 'drawer' };
    const pickers = { pickAccount: (id: string) => id };
    const joined = joinTables(opening, pickers);
    expect([joined.openDrawer(), joined.pickAccount('a')]).toEqual(['drawer', 'a']);
    // @ts-expect-error the second part gives openDrawer again
    expect(() => joinTables(opening, pickers, { openDrawer: () => 'other' })).toThrow(
      'a handler named twice: openDrawer',
    );
    // A part whose type names nothing still cannot take a name: refused when built.
    const loose: object = { pickAccount: () => 'other' };
    expect(() => joinTables(pickers, loose)).toThrow('a handler named twice: pickAccount');
  });
});
