// The settings area's views: the books screen, the book wizard and card form, and the settings
// screen, with the book handlers they share; they load with their first use.

import { BookSettingsForm } from '@settings/BookSettingsForm';
import { BooksScreen } from '@settings/BooksScreen';
import { BookWizard } from '@settings/BookWizard';
import { OTHER_BOOK_MEMBERS_HINT } from '@settings/book-hints';
import { SettingsScreen } from '@settings/SettingsScreen';
import { cloudApiBase } from '@sync/cloud/api-base';
import { connectionApiBase } from '@sync/cloud/session';
import { t } from '@ui/i18n';
import { MinimalLoader } from '@ui/loaders';
import { AboutPanels } from '@updates/AboutPanels';
import { detectDesktopOs, webViewLocale } from '@updates/platform';
import { updatesHandlers } from '@updates/root';
import { useEffect, useMemo } from 'react';
import { rootBackups } from '../actions/backups';
import { ACCEPT_FLOW_STAGES, bookActions } from '../actions/books';
import { createSettingsActions } from '../actions/settings';
import type { RootController } from '../controller';
import type { OverlayProps, ScreenProps } from '../screens';
import { type AppState, type BookSummary, useAppState } from '../state';
import { IMPORT_BATCHES, useDeferredSlices } from './deferred';

const actionsCache = new WeakMap<RootController, ReturnType<typeof bookActions>>();
/** One set of book handlers per root controller. */
export function useBookActions(controller: RootController) {
  return useMemo(() => bookActionsOf(controller), [controller]);
}

function bookActionsOf(controller: RootController) {
  let actions = actionsCache.get(controller);
  if (!actions) {
    actions = bookActions(controller);
    actionsCache.set(controller, actions);
  }
  return actions;
}

const summariesOf = (
  activeBooks: AppState['activeBooks'],
  summaries: AppState['bookSummaries'],
): BookSummary[] =>
  activeBooks.map(
    (book) =>
      summaries.get(book.id) ?? {
        book,
        accountsCount: 0,
        totals: new Map(),
        totalOpsCount: 0,
        isBootstrapping: false,
      },
  );

export function BooksScreenEntry({ controller }: ScreenProps) {
  const actions = useBookActions(controller);
  const activeBooks = useAppState(controller.state, (s) => s.activeBooks);
  const summaries = useAppState(controller.state, (s) => s.bookSummaries);
  const active = useMemo(() => summariesOf(activeBooks, summaries), [activeBooks, summaries]);
  const archived = useAppState(controller.state, (s) => s.archivedBooks);
  const currentBookId = useAppState(controller.state, (s) => s.store?.book.id ?? null);
  const figures = useAppState(controller.state, (s) => s.figures.books);
  return (
    <BooksScreen
      {...(figures === 'ready' ? {} : { figures })}
      currentBookId={currentBookId}
      active={active}
      archived={archived}
      onCreate={() => controller.openOverlay({ kind: 'new-book' })}
      onOpen={(id) => void actions.handleOpenBook(id)}
      onOpenSettings={actions.handleOpenBookEditor}
      onUnarchive={(id) => void actions.handleUnarchiveBook(id)}
      onDeleteArchived={actions.handleDeleteArchivedBook}
    />
  );
}

const isCloudConnected = (s: AppState) =>
  s.cloudConnection?.provider === 'quorva-cloud' && !!s.cloudConnection.config.accessToken;

export function NewBookOverlay({ controller }: OverlayProps<'new-book'>) {
  const actions = useBookActions(controller);
  const cloudConnected = useAppState(controller.state, isCloudConnected);
  return (
    <BookWizard
      onSubmit={actions.handleBookEditorSubmit}
      onCancel={() => controller.closeOverlay()}
      onOpenBook={(id) => controller.switchBook(id)}
      cloudConnected={cloudConnected}
      onOpenSync={() => controller.navigateTo('cloud')}
    />
  );
}

export function BookEditOverlay({ controller, overlay }: OverlayProps<'book-edit'>) {
  const actions = useBookActions(controller);
  const openBookId = useAppState(controller.state, (s) => s.store?.book.id ?? null);
  const book = useAppState(controller.state, (s) =>
    s.store?.book.id === overlay.bookId
      ? s.store.book
      : (s.activeBooks.find((b) => b.id === overlay.bookId) ?? null),
  );
  const accounts = useAppState(controller.state, (s) => s.accounts);
  if (!book) return null;
  const isOpen = book.id === openBookId;
  return (
    <BookSettingsForm
      book={book}
      onSubmit={async (sub) => {
        if (sub.mode === 'edit') await actions.handleSaveBookSettings(sub);
      }}
      onArchive={actions.handleArchiveBook}
      onCancel={() => controller.closeOverlay()}
      onOpenFamilyManagement={() => void actions.handleOpenFamily(book.id)}
      familyManagementDisabledHint={isOpen ? undefined : OTHER_BOOK_MEMBERS_HINT}
      accounts={isOpen ? accounts.filter((a) => a.archived_at === null) : []}
    />
  );
}

export function SettingsScreenEntry({ controller }: ScreenProps) {
  const { state } = controller;
  const backups = useMemo(() => rootBackups(controller), [controller]);
  const settings = useMemo(() => createSettingsActions(controller), [controller]);
  useEffect(() => {
    backups.reloadSnapshots().catch((e) => console.error('[quorva] backups reload failed', e));
    backups
      .loadAutobackupSettings()
      .catch((e) => console.error('[quorva] autobackup settings read failed', e));
  }, [backups]);
  const importBatches = useAppState(state, (s) => s.importBatches);
  const batchesIn = useDeferredSlices(controller, IMPORT_BATCHES);
  const bookName = useAppState(state, (s) => s.store?.book.name ?? '');
  const snapshots = useAppState(state, (s) => s.snapshots);
  const totalBytes = useAppState(state, (s) => s.snapshotsTotalBytes);
  const busy = useAppState(state, (s) => s.snapshotsBusy);
  const restoreError = useAppState(state, (s) => s.snapshotRestoreError);
  const currentSnapshotId = useAppState(state, (s) => s.currentSnapshotId);
  const autobackupSettings = useAppState(state, (s) => s.autobackupSettings);
  const appVersion = useAppState(state, (s) => s.appVersion);
  const updaterChannel = useAppState(state, (s) => s.updaterChannel);
  const updaterStatus = useAppState(state, (s) => s.updaterStatus);
  // The about tab's updater, telemetry and feedback.
  const updates = useMemo(() => updatesHandlers(controller.updatesHost()), [controller]);
  const autoCheck = useAppState(state, (s) => s.updaterAutoCheckEnabled);
  const lastCheckAt = useAppState(state, (s) => s.updaterLastCheckAt);
  const telemetryOptIn = useAppState(state, (s) => s.telemetryOptIn);
  const updaterProps = controller.updatesHost().storeBuild
    ? {}
    : {
        updaterAutoCheckEnabled: autoCheck,
        updaterLastCheckAt: lastCheckAt,
        onCheckForUpdate: () => void updates.handleCheckForUpdate(),
        onInstallUpdate: () => void updates.handleInstallUpdate(),
        onToggleUpdaterAutoCheck: (on: boolean) => void updates.handleToggleUpdaterAutoCheck(on),
      };
  const feedbackBase = () => {
    const connection = state.get().cloudConnection;
    return connection ? connectionApiBase(connection) : cloudApiBase();
  };
  const openExternal = (url: string) => void settings.openExternal(url);
  return (
    <SettingsScreen
      importBatches={batchesIn ? importBatches : null}
      bookName={bookName}
      snapshots={snapshots}
      snapshotsTotalBytes={totalBytes}
      snapshotsBusy={busy}
      appVersion={appVersion === '0.0.0' ? undefined : appVersion}
      updaterChannel={updaterChannel}
      updateAvailable={updaterStatus.kind === 'available'}
      onRollbackImport={settings.handleRollbackImport}
      onStartImport={() => controller.openOverlay({ kind: 'import-file', entry: 'source' })}
      onCreateSnapshotNow={backups.handleCreateSnapshotNow}
      onRestoreSnapshot={backups.handleRestoreSnapshot}
      snapshotRestoreError={restoreError}
      onDismissSnapshotRestoreError={() => state.set({ snapshotRestoreError: null })}
      onDeleteSnapshot={backups.handleDeleteSnapshot}
      currentSnapshotId={currentSnapshotId}
      autobackupSettings={autobackupSettings}
      onSaveAutobackupSettings={backups.handleSaveAutobackupSettings}
      onOpenExternal={openExternal}
      onResetLocalData={() => settings.resetLocalData()}
      onOpenSync={() => controller.navigateTo('cloud')}
      aboutPanels={(app) => (
        <AboutPanels
          {...app}
          onOpenExternal={openExternal}
          updaterStatus={updaterStatus}
          {...updaterProps}
          telemetryOptIn={telemetryOptIn}
          onToggleTelemetry={updates.handleToggleTelemetry}
          onSubmitFeedback={(submission) => updates.handleSubmitFeedback(submission, feedbackBase())}
          feedbackDeviceInfo={detectDesktopOs()}
          feedbackPlatform="desktop"
          feedbackLocale={webViewLocale()}
        />
      )}
    />
  );
}

/** The stages of an invitation being accepted. */
export function FlowStages({ stage }: { stage: string }) {
  const idx = ACCEPT_FLOW_STAGES.findIndex((st) => st.key === stage);
  const stages = ACCEPT_FLOW_STAGES.map((st) => ({ key: st.key, label: t(st.label), sub: t(st.sub) }));
  return <MinimalLoader stages={stages} stageIdx={idx} />;
}

/** Opens the family screen of a book (the open one unless named). */
export function openFamily(controller: RootController, bookId?: string) {
  return bookActionsOf(controller).handleOpenFamily(bookId);
}
