// A screen that shows a part of the book the first frame leaves out asks for it on mount and shows
// its loader until it is in; every later reload of the book keeps it fresh.
import { useEffect, useRef } from 'react';
import type { RootController } from '../controller';
import { loadDeferredSlices } from '../loaders/book';
import { type DeferredSlice, useAppState } from '../state';

export const ALL_TIME: readonly DeferredSlice[] = ['allTime'];
export const IMPORT_BATCHES: readonly DeferredSlice[] = ['importBatches'];
export const NO_SLICES: readonly DeferredSlice[] = [];

/** Asks for the slices once per mount; true once they have all arrived. */
export function useDeferredSlices(controller: RootController, slices: readonly DeferredSlice[]): boolean {
  const state = controller.state;
  const store = useAppState(state, (s) => s.store);
  const waiting = useAppState(state, (s) => slices.some((k) => s.deferred[k] === 'waiting'));
  const ready = useAppState(state, (s) => slices.every((k) => s.deferred[k] === 'ready'));
  // After a failed read the slice waits again; the next visit of the screen asks anew.
  const asked = useRef(false);
  useEffect(() => {
    if (!store || !waiting || asked.current) return;
    asked.current = true;
    loadDeferredSlices(controller.loaderContext(), store, slices).catch((e) =>
      controller.showBanner(String((e as Error)?.message ?? e), 'warning'),
    );
  }, [controller, store, waiting, slices]);
  return ready;
}
