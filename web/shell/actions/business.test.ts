import { loadOpenPlanned } from '@business/dashboard-data';
import { seedBusinessBook } from '@business/testing';
import type { ReadyStore } from '@data/store';
import { getBook } from '@repositories/books';
import { contexts, freshDb } from '@repositories/testing';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore, initialAppState } from '../state';
import { createBusinessActions, planGoneText, planNotFoundText } from './business';

async function setup() {
  const db = await freshDb();
  const c = contexts();
  const fx = await seedBusinessBook(db, c.ctx);
  const book = (await getBook(db, fx.book.id))!;
  const store = { db, ctx: c.ctx, book } as unknown as ReadyStore;
  const state = createAppStore({ ...initialAppState('receivables'), store });
  const host = {
    state,
    store: () => state.get().store,
    refreshAll: vi.fn(async () => {}),
    reloadBooks: vi.fn(async () => {}),
    notifyDataChanged: vi.fn(),
    closeOverlay: vi.fn(),
    showBanner: vi.fn(),
    openOverlay: vi.fn(),
  };
  return { db, fx, host, state, actions: createBusinessActions(host) };
}

let t: Awaited<ReturnType<typeof setup>>;
beforeEach(async () => {
  t = await setup();
});

const openIds = async () => (await loadOpenPlanned(t.db, t.fx.book.id)).map((p) => p.plannedTxId);

describe('business actions', () => {
  it('closes one plan and all plans of a counterparty, then reloads and counts the change', async () => {
    const { p1, p3 } = t.fx.plans;
    expect(await t.actions.closePlanned(p3.id)).toEqual({ closedAmountMinor: 3_000 * 100 });
    expect(await openIds()).not.toContain(p3.id);
    expect(t.host.refreshAll).toHaveBeenCalledTimes(1);
    expect(t.host.notifyDataChanged).toHaveBeenCalledTimes(1);

    const all = await t.actions.closeCounterpartyPlanned(t.fx.alpha.id);
    // Only what was still open: 10 000 less the 4 000 already paid.
    expect(all).toMatchObject({ closedCount: 1, totalIncomeMinor: 6_000 * 100 });
    expect(await openIds()).not.toContain(p1.id);
    expect(t.host.showBanner).not.toHaveBeenCalled();
  });

  it('opens the editor of an open plan with its paid part, and explains a missing or closed one', async () => {
    const { p1, p2 } = t.fx.plans;
    expect(await t.actions.editPlanned(p1.id)).toBe(true);
    expect(t.host.openOverlay).toHaveBeenCalledWith(
      expect.objectContaining({ kind: 'edit-planned-payment', closedAmount: 4_000 * 100 }),
    );
    t.host.openOverlay.mockClear();

    for (const [id, text] of [
      ['no-such-plan', planNotFoundText()],
      [p2.id, planGoneText()],
    ] as const) {
      t.host.showBanner.mockClear();
      expect(await t.actions.editPlanned(id)).toBe(false);
      expect(t.host.showBanner).toHaveBeenCalledWith(text, 'warning');
      expect(t.host.openOverlay).not.toHaveBeenCalled();
    }
  });

  it("applies a regime to the open book's copy and reloads the books; a refusal banners", async () => {
    expect(await t.actions.applyRegime('npd')).toBeDefined();
    expect(t.state.get().store?.book.tax_regime).toBe('npd');
    expect((await getBook(t.db, t.fx.book.id))?.tax_regime).toBe('npd');
    expect(t.host.reloadBooks).toHaveBeenCalledTimes(1);

    // A personal book has no passport: the repository refuses, the banner says so.
    const personal = (await getBook(t.db, t.fx.personal.id))!;
    t.state.set({ store: { ...t.state.get().store!, book: personal } });
    expect(await t.actions.applyRegime('usn_income')).toBeUndefined();
    expect(t.host.showBanner).toHaveBeenCalledTimes(1);
    expect((await getBook(t.db, t.fx.personal.id))?.tax_regime).toBeNull();
  });
});
