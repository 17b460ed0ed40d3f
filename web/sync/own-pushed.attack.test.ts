// A device that goes on pushing while the demotion that refuses its edits waits for its clock.
import { afterEach, expect, test, vi } from 'vitest';
import { demotedBoris } from './memory-harness';
import { MAX_OWN_PUSHED } from './pull-limits';

afterEach(() => {
  vi.restoreAllMocks();
});

// P10, P13
test('more envelopes pushed behind a waiting demotion than the device remembers pushing: all are taken back', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { storage, anna, boris } = await demotedBoris();
  // His clock is a day behind hers: the demotion waits on his device, and he goes on syncing
  // (each pass publishes one envelope, past the bound of those it remembers pushing).
  boris.clockOffset = -24 * 3_600_000;
  for (let i = 0; i < MAX_OWN_PUSHED + 20; i++) {
    boris.edit('tag', `t${i}`, { name: `Борис ${i}` });
    await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
  }
  boris.clockOffset = 0;
  await boris.engine(storage, { actorMemberId: 'boris' }).syncOnce();
  await anna.engine(storage, { actorMemberId: 'anna' }).syncOnce();
  expect(Object.keys(boris.live()).filter((k) => k.startsWith('tag:'))).toEqual([]);
  expect(boris.live()).toEqual(anna.live());
});
