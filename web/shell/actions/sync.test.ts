import { until } from '@base/testing';
// @vitest-environment happy-dom

import { ensurePlaceholderBook, listActiveBooks, PLACEHOLDER_BOOK_NAME } from '@repositories/books';
import { type CloudConnection, getCloudConnection, setCloudConnection } from '@repositories/change-journal';
import type { CloudSyncDeps } from '@sync/cloud/orchestrator';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { RootController } from '../controller';
import { startedOnFreshBook, testControllerDeps } from '../testing';
import { rootBackups } from './backups';
import { createSyncScreenActions } from './sync';

// What the shell hands the cloud sync, to run the backups around a pass as a pass would.
const handed = vi.hoisted(() => ({ deps: null as CloudSyncDeps | null }));
vi.mock('@sync/cloud/orchestrator', async (real) => {
  const mod = await real<typeof import('@sync/cloud/orchestrator')>();
  return {
    ...mod,
    createCloudSync: (deps: CloudSyncDeps) => {
      handed.deps = deps;
      return mod.createCloudSync(deps);
    },
  };
});

let controller: RootController;

beforeEach(async () => {
  controller = await startedOnFreshBook(testControllerDeps('cloud'));
});

const db = () => controller.state.get().store!.db;
const connection: CloudConnection = {
  provider: 'quorva-cloud',
  config: { apiBase: 'https://api.example', accessToken: 'a' },
  connectedAt: 1,
};
const shell = (id: string) =>
  ensurePlaceholderBook(db(), {
    id,
    name: PLACEHOLDER_BOOK_NAME,
    kind: 'personal',
    defaultCurrency: 'RUB',
    now: 1,
    deviceId: 'd',
  });

describe('cloud account handlers', () => {
  it('disconnecting drops every book still waiting for its first pull and keeps the others', async () => {
    await setCloudConnection(db(), connection, 1);
    controller.state.set({ cloudConnection: connection });
    await shell('0190aaaa-0000-7000-8000-000000000001');
    await shell('0190aaaa-0000-7000-8000-000000000002');
    const before = controller.state.get().booksVersion;
    await createSyncScreenActions(controller).handleDisconnectCloud();
    const names = (await listActiveBooks(db())).map((b) => b.name);
    expect(names).not.toContain(PLACEHOLDER_BOOK_NAME);
    expect(names.length).toBeGreaterThan(0);
    expect(await getCloudConnection(db())).toBeNull();
    expect(controller.state.get()).toMatchObject({ cloudConnection: null, disconnectedNotice: true });
    expect(controller.state.get().booksVersion).toBe(before + 1);
  });

  it.each([
    ['anna@example.ru', 'Войдите под аккаунтом anna@example.ru, чтобы вернуть доступ к книге.'],
    [null, 'Войдите под другим аккаунтом, чтобы вернуть доступ к книге.'],
  ])('signing in as the owner %s disconnects, fills the e-mail and says whom to use', async (email, text) => {
    controller.state.set({ cloudConnection: connection });
    await createSyncScreenActions(controller).handleLoginAsOwner(email);
    expect(controller.state.get()).toMatchObject({
      cloudConnection: null,
      cloudLastEmail: email,
      disconnectedNotice: false,
      banner: { text, kind: 'warning' },
    });
  });
});

describe('the automatic backups around a sync pass', () => {
  it('takes the ones the settings ask for, of the book the pass syncs', async () => {
    await until(() => handed.deps !== null && controller.cloudSync !== null);
    const backups = rootBackups(controller);
    await backups.loadAutobackupSettings();
    const settings = controller.state.get().autobackupSettings!;
    const kinds = () => controller.state.get().snapshots.map((s) => s.kind);
    const bookId = controller.state.get().store!.book.id;

    await backups.handleSaveAutobackupSettings({ ...settings, beforeSync: false, onSync: false });
    await handed.deps?.backup?.beforeSync(bookId, async () => true);
    await handed.deps?.backup?.afterSync(3);
    await backups.reloadSnapshots();
    expect(kinds()).toEqual([]);

    await backups.handleSaveAutobackupSettings({ ...settings, beforeSync: true, onSync: true });
    // Nothing to push, nothing applied: no backup either.
    await handed.deps?.backup?.beforeSync(bookId, async () => false);
    await handed.deps?.backup?.afterSync(0);
    expect(kinds()).toEqual([]);
    await handed.deps?.backup?.beforeSync(bookId, async () => true);
    expect(kinds()).toEqual(['pre-sync']);
    // Automatic backups close together coalesce into one: the first goes before the second is asked.
    await backups.handleDeleteSnapshot(String(controller.state.get().snapshots[0]?.id));
    await handed.deps?.backup?.afterSync(3);
    expect(kinds()).toEqual(['sync']);
  });
});
