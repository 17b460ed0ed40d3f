// The settings area's screens and overlays in the shell's tables: the books screen, the book
// wizard and card form, and the settings screen; and the progress cards shown over any screen.
import type { ProgressView } from '@base/progress';
import { useTranslate } from '@ui/i18n';
import { LoadingScreen, MinimalLoader } from '@ui/loaders';
import { Suspense } from 'react';
import type { RootController } from '../controller';
import type { AreaScreenTable, OverlayTable } from '../screens';
import { useAppState } from '../state';
import { lazyNamed } from './lazy';

const views = () => import('./settings-views');
const BooksScreenEntry = lazyNamed(views, 'BooksScreenEntry');
const SettingsScreenEntry = lazyNamed(views, 'SettingsScreenEntry');
const NewBookOverlay = lazyNamed(views, 'NewBookOverlay');
const BookEditOverlay = lazyNamed(views, 'BookEditOverlay');
const FlowStages = lazyNamed(views, 'FlowStages');

/** Opens the family screen of the open book once the book handlers have loaded. */
export async function openFamily(controller: RootController): Promise<void> {
  const { openFamily: open } = await views();
  await open(controller);
}

/** The staged card of an invitation being accepted, over whatever screen is shown. */
export function FlowProgressCard({ controller }: { controller: RootController }) {
  const flow = useAppState(controller.state, (s) => s.flowProgress);
  if (!flow) return null;
  return (
    <div data-testid="flow-progress">
      <Suspense fallback={null}>
        <FlowStages stage={flow.stage} />
      </Suspense>
    </div>
  );
}

const loaderStages = (p: ProgressView) =>
  p.stages.map((st) => ({ key: st.key, label: st.label, sub: st.hint ?? '' }));

/**
 * A manual backup's staged card and a restore's loading screen, over whatever screen is shown: a
 * restore rewrites the open book, so it covers the window until it ends.
 */
export function BackupProgressCards({ controller }: { controller: RootController }) {
  const backup = useAppState(controller.state, (s) => s.backupProgress);
  const restore = useAppState(controller.state, (s) => s.restoreProgress);
  const t = useTranslate();
  return (
    <>
      {backup ? (
        <div data-testid="backup-progress-card">
          <MinimalLoader stages={loaderStages(backup)} stageIdx={backup.stageIndex} />
        </div>
      ) : null}
      {restore ? (
        <div data-testid="restore-progress">
          <LoadingScreen
            label={t('backup.restore.title')}
            stages={loaderStages(restore)}
            stageIdx={restore.stageIndex}
            progress={restore.progress}
          />
        </div>
      ) : null}
    </>
  );
}

export const SETTINGS_SCREENS: AreaScreenTable<'settings'> = {
  books: { any: { component: BooksScreenEntry } },
  settings: { any: { component: SettingsScreenEntry, hiddenUnderOverlay: true } },
};
export const SETTINGS_OVERLAYS: OverlayTable = {
  'new-book': NewBookOverlay,
  'book-edit': BookEditOverlay,
};
