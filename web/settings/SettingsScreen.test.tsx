// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mobileMenuGroups } from './SettingsMobileMenu';
import type { SettingsScreenProps } from './SettingsScreen';
import { settingsTabs } from './SettingsScreen';
import { settingsProps, showSettings } from './testing';

afterEach(cleanup);

const base = (over: Partial<SettingsScreenProps> = {}): SettingsScreenProps =>
  settingsProps({
    onCreateSnapshotNow: vi.fn(async () => {}),
    onResetLocalData: vi.fn(async () => {}),
    ...over,
  });
const show = (props: SettingsScreenProps) => showSettings(props);

describe('settings screen', () => {
  it('offers the backups and reset tabs only with their actions', () => {
    expect(settingsTabs({}).map((t) => t.id)).toEqual(['general', 'about']);
    expect(
      settingsTabs({ onCreateSnapshotNow: vi.fn(), onResetLocalData: vi.fn() }).map((t) => [
        t.id,
        t.destructive,
      ]),
    ).toEqual([
      ['general', false],
      ['backups', false],
      ['about', false],
      ['reset', true],
    ]);
  });

  it('shows the version in the subtitle and the default when none is known', async () => {
    await show(base({ appVersion: '1.2.3', updaterChannel: 'beta' }));
    expect(screen.getByText('Управление приложением и данными · 1.2.3')).toBeTruthy();
    fireEvent.click(screen.getByTestId('settings-tab-about'));
    expect(screen.getByTestId('about-version').textContent).toBe('1.2.3 (beta)');
    cleanup();
    await show(base());
    expect(screen.getByText('Управление приложением и данными · 0.0.1-alpha')).toBeTruthy();
  });

  it('shows the import history loading, not as empty, until it is read', async () => {
    const empty = /Импортов пока нет/;
    await show(base({ importBatches: null }));
    expect(screen.getByTestId('import-history-loading').textContent).toBe('Загрузка');
    expect(screen.queryByText(empty)).toBeNull();
    cleanup();
    await show(base({ importBatches: [] }));
    expect(screen.queryByTestId('import-history-loading')).toBeNull();
    expect(screen.getByText(empty)).toBeTruthy();
  });

  it('the reset button stays disabled until the box is checked; a failed reset ends busy', async () => {
    const onReset = vi.fn(async () => {
      throw new Error('boom');
    });
    await show(base({ onResetLocalData: onReset }));
    fireEvent.click(screen.getByTestId('settings-tab-reset'));
    expect(screen.getByText(/Локальные бэкапы не удаляются/)).toBeTruthy();
    fireEvent.click(screen.getByTestId('reset-open'));
    const confirm = () => screen.getByTestId('reset-confirm') as HTMLButtonElement;
    expect(confirm().disabled).toBe(true);
    fireEvent.click(screen.getByText('Я понимаю, что локальные данные будут удалены'));
    expect(confirm().disabled).toBe(false);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(confirm());
    await act(async () => {});
    expect(onReset).toHaveBeenCalledOnce();
    expect(log).toHaveBeenCalledWith('[quorva] resetLocalData failed', expect.any(Error));
    expect(confirm().disabled).toBe(false);
    log.mockRestore();
  });

  it('the backups tab lists rows with sizes and asks before a restore', async () => {
    const onRestore = vi.fn(async () => {});
    const now = Date.now();
    await show(
      base({
        onRestoreSnapshot: onRestore,
        snapshots: [
          { id: 'a', bookId: 'b', createdAt: now - 60_000, kind: 'manual', byteSize: 2048 },
          { id: 'b', bookId: 'b', createdAt: now - 120_000, kind: 'import', byteSize: 512 },
        ],
        snapshotsTotalBytes: 2560,
      }),
    );
    fireEvent.click(screen.getByTestId('settings-tab-backups'));
    expect(screen.getAllByTestId('backup-size').map((e) => e.textContent)).toEqual(['2,0 КБ', '512 Б']);
    expect(screen.getByTestId('kpi-size').textContent).toContain('2,5 КБ');
    expect(screen.getAllByTestId('backup-restore')).toHaveLength(2);
    fireEvent.click(screen.getAllByTestId('backup-restore')[0] as HTMLElement);
    fireEvent.click(screen.getByTestId('backup-restore-confirm'));
    expect(onRestore).toHaveBeenCalledWith('a');
  });

  it('lays the sections out as a grouped menu on a narrow window, each with the way back', async () => {
    const wide = window.matchMedia;
    window.matchMedia = ((q: string) => ({
      matches: q === '(max-width: 768px)',
      media: q,
      addEventListener: () => {},
      removeEventListener: () => {},
    })) as unknown as typeof window.matchMedia;
    try {
      const onOpenSync = vi.fn();
      await show(base({ onOpenSync }));
      expect(screen.queryByRole('tablist')).toBeNull();
      fireEvent.click(screen.getByTestId('settings-menu-sync'));
      expect(onOpenSync).toHaveBeenCalledOnce();
      fireEvent.click(screen.getByTestId('settings-menu-reset'));
      expect(screen.getByTestId('reset-tab')).toBeTruthy();
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Сбросить данные');
      fireEvent.click(screen.getByTestId('settings-back'));
      fireEvent.click(screen.getByTestId('settings-menu-appearance'));
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Внешний вид');
      fireEvent.click(screen.getByTestId('settings-back'));
      expect(screen.getByTestId('settings-menu')).toBeTruthy();
      expect(screen.queryByTestId('reset-tab')).toBeNull();
    } finally {
      window.matchMedia = wide;
    }
  });

  it('builds the menu from the tabs there are and leaves out entries without a text', () => {
    const has = (key: string) => !key.startsWith('settings.m.feedback') && key !== 'settings.m.about.sub';
    const ids = (groups: ReturnType<typeof mobileMenuGroups>) =>
      groups.map((g) => [g.titleKey, g.entries.map((e) => `${e.id}${e.subKey ? '+' : ''}`)]);
    expect(
      ids(
        mobileMenuGroups(settingsTabs({ onCreateSnapshotNow: vi.fn(), onResetLocalData: vi.fn() }), {
          canOpenSync: true,
          hasText: has,
        }),
      ),
    ).toEqual([
      ['settings.m.group.profile', ['sync+']],
      ['settings.m.group.app', ['appearance+', 'about']],
      ['settings.m.group.data', ['backups+', 'reset+']],
    ]);
    expect(ids(mobileMenuGroups(settingsTabs({}), { canOpenSync: false, hasText: () => true }))).toEqual([
      ['settings.m.group.app', ['appearance+', 'about+', 'feedback+']],
    ]);
  });
});
