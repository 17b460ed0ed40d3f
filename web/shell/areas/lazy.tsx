// Screens and drawers load with their first use, not with the shell: an area imports each view
// through `lazyNamed`, and the tables in ./index put every entry under a suspense boundary.
// `preloadViews` fetches them all once the first frame is up, so a later click rarely waits.
import { loadIconArtwork } from '@ui/icons/load';
import { ScreenLoader } from '@ui/loaders';
import { type ComponentType, createElement, Suspense, use } from 'react';

// biome-ignore lint/suspicious/noExplicitAny: any view's props
type AnyView = ComponentType<any>;

const fetchers: (() => Promise<unknown>)[] = [];
const fetcherOf = new WeakMap<object, () => Promise<unknown>>();

/** A named export of a module, loaded on its first render or by `preloadViews`. */
export function lazyNamed<M extends Record<K, AnyView>, K extends keyof M>(load: () => Promise<M>, name: K) {
  let view: AnyView | null = null;
  let pending: Promise<unknown> | null = null;
  const fetch = () => {
    pending ??= load().then(
      (m) => {
        view = m[name];
      },
      (e) => {
        // The next render tries again instead of keeping the failure.
        pending = null;
        throw e;
      },
    );
    return pending;
  };
  fetchers.push(fetch);
  // biome-ignore lint/correctness/noComponentHookFactories: made once per view at module level
  function Lazy(props: object) {
    // Once loaded the view renders at once, with no suspended frame in between.
    if (!view) use(fetch());
    return view ? createElement(view, props) : null;
  }
  Lazy.displayName = `Lazy(${String(name)})`;
  fetcherOf.set(Lazy, fetch);
  return Lazy as unknown as M[K];
}

/** Fetches one view made by `lazyNamed` ahead of its first render. */
export function loadView(view: object): Promise<unknown> {
  return fetcherOf.get(view)?.() ?? Promise.resolve();
}

/** Fetches every view registered so far; failures wait for the view's first render. */
export function preloadViews(): void {
  for (const fetch of fetchers) fetch().catch(() => {});
  // The icon drawings too; a failure waits for the first icon drawn.
  loadIconArtwork().catch(() => {});
}

/**
 * A screen shows the loader in its own place while its code arrives, so the side bar stays usable;
 * a drawer shows nothing until it can open.
 */
export function withBoundary<P extends object>(View: ComponentType<P>, screen: boolean): ComponentType<P> {
  function Bounded(props: P) {
    return <Suspense fallback={screen ? <ScreenLoader /> : null}>{createElement(View, props)}</Suspense>;
  }
  Bounded.displayName = `Bounded(${View.displayName ?? View.name})`;
  return Bounded;
}
