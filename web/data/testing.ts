// Test helpers over the headless host: a freshly migrated database in one line.
import type { HeadlessHost } from '@host/headless';
import { headlessHost, restartHeadlessHost } from '@host/testing';
import { type Database, openDatabase } from './adapter';
import { createStore, forgetSharedStore, type Store } from './store';

export interface FreshDatabase extends Database {
  host: HeadlessHost;
}

/** A new headless host with empty folders, and its database loaded (all migrations applied). */
export async function freshDatabase(): Promise<FreshDatabase> {
  forgetSharedStore();
  const host = await restartHeadlessHost();
  const database = await openDatabase();
  return { ...database, host };
}

/** A store over a freshly migrated database, as createStore makes it. */
export async function freshStore(): Promise<Store> {
  forgetSharedStore();
  await restartHeadlessHost();
  return createStore();
}

export { headlessHost };
