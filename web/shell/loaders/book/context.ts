// What every loader of the open book is handed, and the clock it reads.
import type { Generation, Scope } from '../../lifecycle';
import type { AppStore } from '../../state';

/** What every loader needs: the App's state, its scope, and the generation of the operations list. */
export interface LoaderContext {
  state: AppStore;
  scope: Scope;
  /** Bumped by every reload of the first page; further pages belong to the run they started in. */
  listGeneration: Generation;
  /**
   * Bumped by every reload of the book's data. Without it the list's generation guards both, so
   * a reload of the list alone would drop the data of a full reload it overtook.
   */
  dataGeneration?: Generation;
  now?: () => number;
}

export const nowOf = (ctx: LoaderContext) => (ctx.now ? ctx.now() : Date.now());
