import { afterAll } from 'vitest';
import { stopHeadlessHost } from './testing';

afterAll(async () => {
  await stopHeadlessHost();
});
