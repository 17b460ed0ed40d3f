// The settings screen in tests: props with every handler stubbed, rendered inside the theme.
import { act, render, screen } from '@testing-library/react';
import { type ThemeAdapter, ThemeProvider } from '@ui/theme';
import { vi } from 'vitest';
import { SettingsScreen, type SettingsScreenProps } from './SettingsScreen';

const themeAdapter: ThemeAdapter = {
  load: async () => 'light',
  save: vi.fn(async () => {}),
  watchSystem: () => () => {},
  getSystem: () => 'light',
};

/** The props of a desktop settings screen with an empty book; `over` replaces any of them. */
export const settingsProps = (over: Partial<SettingsScreenProps> = {}): SettingsScreenProps => ({
  importBatches: [],
  bookName: 'Домашняя',
  snapshots: [],
  snapshotsTotalBytes: 0,
  snapshotsBusy: false,
  onRestoreSnapshot: vi.fn(async () => {}),
  snapshotRestoreError: null,
  onDismissSnapshotRestoreError: vi.fn(),
  onDeleteSnapshot: vi.fn(async () => {}),
  currentSnapshotId: null,
  autobackupSettings: null,
  ...over,
});

/** Renders the screen and waits for `testId` (the area's texts load first). */
export async function showSettings(props: SettingsScreenProps, testId = 'settings-screen'): Promise<void> {
  // Inside an async act, so React retries once the area's texts have loaded.
  await act(async () => {
    render(
      <ThemeProvider adapter={themeAdapter}>
        <SettingsScreen {...props} />
      </ThemeProvider>,
    );
  });
  await screen.findByTestId(testId, {}, { timeout: 8000 });
}
