// Helpers the tests of every layer share.
import { expect } from 'vitest';

/**
 * Waits for `cond` to hold, looking again every `every` ms at most `tries` times, and fails the
 * test when it never does. `step` wraps each wait: React's `act`, so renders between looks flush.
 */
export async function until(
  cond: () => boolean,
  {
    tries = 500,
    every = 10,
    step,
  }: { tries?: number; every?: number; step?: (wait: () => Promise<void>) => Promise<unknown> } = {},
): Promise<void> {
  const wait = () => new Promise<void>((r) => setTimeout(r, every));
  for (let i = 0; i < tries && !cond(); i++) await (step ? step(wait) : wait());
  expect(cond(), 'the awaited condition never held').toBe(true);
}
