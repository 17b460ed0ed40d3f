// The drawers that hold input typed and not yet saved. The shell asks before the window closes
// while any does; a drawer that closes (saved or cancelled) lets go of its hold.
type Listener = () => void;

const holders = new Set<object>();
const listeners = new Set<Listener>();

function changed(): void {
  for (const l of listeners) l();
}

export const unsavedInput = {
  /** How many drawers hold unsaved input. */
  count: (): number => holders.size,
  hold(holder: object): void {
    if (holders.has(holder)) return;
    holders.add(holder);
    changed();
  },
  release(holder: object): void {
    if (holders.delete(holder)) changed();
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
};
