// The shape every root handler that changes the book shares: call the repository, reload what
// the change touched, count the change, close the overlay; on failure banner the humanised error
// under the handler's action phrase and leave the overlay open. Domain modules describe their
// handlers as data (a table of specs) and get a typed map of handlers back.
import type { ReadyStore } from '@data/store';
import type { TransactionRow } from '@repositories/rows';
import { humanizeError } from '@ui/humanize';
import { t } from '@ui/i18n';
import type { Touched } from '../loaders/book';
import type { AppBanner } from '../state';

/** What a handler may ask of the root controller. */
export interface ActionHost {
  /** The open book's store, or null while none is open. */
  store(): ReadyStore | null;
  refreshAll(): Promise<void>;
  /** `refreshAll` after a change of the open book's operations that touched only these keys. */
  refreshTouched?(touched: Touched): Promise<void>;
  reloadBooks(): Promise<void>;
  notifyDataChanged(): void;
  closeOverlay(): void;
  showBanner(text: string | null, kind?: AppBanner['kind']): void;
}

export type Reload = 'refreshAll' | 'books' | 'none' | ((host: ActionHost) => Promise<void>);

export interface ActionSpec<A extends unknown[], R = unknown> {
  /** The words that complete "Не удалось …" in the failure banner: their key (or the words). */
  phrase: string;
  run: (store: ReadyStore, ...args: A) => Promise<R>;
  reload?: Reload;
  /**
   * With `reload` 'refreshAll': the keys the change will touch, read before it is written (so an
   * edit names its old account, category and counterparty too). Null keeps the full reload.
   */
  touches?: (store: ReadyStore, ...args: A) => Promise<Touched | null>;
  /**
   * With `touches`: the operation the run wrote that only its answer names (a new row), or the
   * rows it inserted and wrote nothing else with, as the answer holds them; or the rows it
   * updated, as written, when no live plan link names them, with how they stood before.
   */
  wrote?: (result: R) => Written;
  /**
   * What the run leaves in the state once it has written (the last-used account, the time): set
   * in the turn of the reloaded data so the open screen renders once; at once if the reload fails.
   */
  remember?: (result: R, ...args: A) => void;
  /** Counts a local change (the sync pass after a change, the every-N backup). */
  change?: boolean;
  close?: boolean;
}

export type Handler<A extends unknown[], R> = (...args: A) => Promise<R | undefined>;

async function runReload(
  host: ActionHost,
  reload: Reload | undefined,
  touched: Touched | null,
): Promise<void> {
  if (reload === 'refreshAll' && touched && host.refreshTouched) await host.refreshTouched(touched);
  else if (reload === 'refreshAll') await host.refreshAll();
  else if (reload === 'books') await host.reloadBooks();
  else if (typeof reload === 'function') await reload(host);
}

type Written =
  | string
  | readonly TransactionRow[]
  | { updated: readonly TransactionRow[]; replaced?: readonly TransactionRow[] }
  | null;

function withWritten(touched: Touched, wrote: Written): Touched {
  if (wrote === null) return touched;
  if (typeof wrote === 'object' && 'updated' in wrote)
    return {
      ...touched,
      updated: [...(touched.updated ?? []), ...wrote.updated],
      ...(wrote.replaced ? { replaced: [...(touched.replaced ?? []), ...wrote.replaced] } : {}),
    };
  const rows = typeof wrote === 'string' ? [] : [...wrote];
  const id = typeof wrote === 'string' ? wrote : rows[0]?.id;
  return {
    ...touched,
    rows: [...(touched.rows ?? []), ...(typeof wrote === 'string' ? [wrote] : rows.map((r) => r.id))],
    ...(rows.length > 0 ? { inserted: [...(touched.inserted ?? []), ...rows] } : {}),
    ...(touched.added && id ? { added: { ...touched.added, id } } : {}),
  };
}

/** One handler of the convention; it yields the repository's answer, or undefined on failure. */
export function defineAction<A extends unknown[], R>(
  host: ActionHost,
  spec: ActionSpec<A, R>,
): Handler<A, R> {
  return async (...args: A) => {
    const store = host.store();
    if (!store) return undefined;
    let result: R;
    let wrote = false;
    let remembered = false;
    const remember = () => {
      if (!wrote || remembered) return;
      remembered = true;
      spec.remember?.(result, ...args);
    };
    let settled = false;
    const settle = () => {
      if (settled) return;
      settled = true;
      remember();
      if (spec.change) host.notifyDataChanged();
      if (spec.close) host.closeOverlay();
    };
    try {
      const touched = spec.touches ? await spec.touches(store, ...args) : null;
      result = await spec.run(store, ...args);
      wrote = true;
      const written = touched && spec.wrote ? withWritten(touched, spec.wrote(result)) : touched;
      await runReload(host, spec.reload, written ? { ...written, settle } : null);
    } catch (error) {
      // What was written stays written: its account and time are remembered all the same.
      remember();
      const text = humanizeError(error, { action: t(spec.phrase) });
      // An empty text means the failure needs no banner (the caller explains it elsewhere).
      if (text) host.showBanner(text, 'warning');
      console.error(`[quorva] failed to ${spec.phrase}`, error);
      return undefined;
    }
    settle();
    return result;
  };
}

// biome-ignore lint/suspicious/noExplicitAny: each entry keeps its own argument list
type SpecTable = Record<string, ActionSpec<any[], any>>;
type HandlersOf<T> = {
  [K in keyof T]: T[K] extends ActionSpec<infer A, infer R> ? Handler<A, R> : never;
};

/** A domain's table of specs turned into its map of handlers. */
export function defineActions<T extends SpecTable>(host: ActionHost, table: T): HandlersOf<T> {
  const out: Record<string, unknown> = {};
  for (const [name, spec] of Object.entries(table))
    out[name] = defineAction(host, spec as ActionSpec<unknown[]>);
  return out as HandlersOf<T>;
}

type UnionToIntersection<U> = (U extends unknown ? (x: U) => void : never) extends (x: infer I) => void
  ? I
  : never;
/** The names that more than one of the parts gives, in order. */
type NamedTwice<T extends readonly object[], Seen = never> = T extends readonly [
  infer Head,
  ...infer Rest extends readonly object[],
]
  ? (keyof Head & Seen) | NamedTwice<Rest, Seen | keyof Head>
  : never;
type Refusal<T extends readonly object[]> = [NamedTwice<T>] extends [never]
  ? unknown
  : { readonly 'a handler named twice': NamedTwice<T> };

/**
 * One map of a domain cut into files, its parts' tables or handlers joined. Spread would let a
 * later part's handler take an earlier one's name unseen; here a name given twice does not
 * compile, and where the types cannot tell (a part typed without its names) it throws at once.
 */
export function joinTables<const T extends readonly object[]>(
  ...parts: T & Refusal<T>
): UnionToIntersection<T[number]> {
  const out: Record<string, unknown> = {};
  for (const part of parts)
    for (const [name, value] of Object.entries(part)) {
      if (Object.hasOwn(out, name)) throw new Error(`a handler named twice: ${name}`);
      out[name] = value;
    }
  return out as UnionToIntersection<T[number]>;
}

/** A part of a domain's table, typed as `defineActions` types it, for a domain cut into files. */
export function actionSpecs<T extends SpecTable>(table: T): T {
  return table;
}
