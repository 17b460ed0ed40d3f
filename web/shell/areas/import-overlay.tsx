// The import's overlay over the import actions; it loads with its first opening.
import { lazy, Suspense, useEffect, useState, useSyncExternalStore } from 'react';
import { rootBackups } from '../actions/backups';
import { defaultImportDeps, humanizeImportError, importActionsOf } from '../actions/import';
import type { OverlayProps } from '../screens';
import { type AppState, useAppState } from '../state';

// The wizard and its readers load when an import is first opened, not with the shell.
const ImportWizard = lazy(() =>
  import('@exchange/import/ImportWizard').then((m) => ({ default: m.ImportWizard })),
);
const CloseDuringImportDialog = lazy(() =>
  import('@exchange/import/CloseDuringImport').then((m) => ({ default: m.CloseDuringImportDialog })),
);

const liveAccounts = (s: AppState) => s.accounts;

export function ImportFileOverlay({ controller, overlay }: OverlayProps<'import-file'>) {
  // The import's backups join the App's one runner, so they queue behind the settings screen's
  // and the automatic ones of the same book.
  const actions = importActionsOf(controller, {
    ...defaultImportDeps(),
    backups: () => {
      const root = rootBackups(controller);
      return {
        takeSnapshot: (kind) => root.takeSnapshotOfOpenBook(kind),
        reloadSnapshots: () => root.reloadSnapshots(),
      };
    },
    syncPass: () => controller.cloudSync?.runSync() ?? Promise.resolve(),
    holdSync: (store, run) => controller.cloudSync?.holdBook(store.book.id, run) ?? run(),
  });
  const accounts = useAppState(controller.state, liveAccounts);
  const categories = useAppState(controller.state, (s) => s.categories);
  // The book's currencies, so the preview marks a row the apply would refuse for its currency.
  const [currencies, setCurrencies] = useState<string[] | undefined>(undefined);
  useEffect(() => {
    const store = controller.store();
    if (!store) return;
    let live = true;
    void import('@exchange/import/apply')
      .then((m) => m.knownCurrencies(store.db))
      .then((codes) => {
        if (live) setCurrencies([...codes]);
      })
      .catch((e) => console.error('[quorva] knownCurrencies failed', e));
    return () => {
      live = false;
    };
  }, [controller]);
  const progress = useSyncExternalStore(actions.progress.subscribe, actions.progress.get);
  const closeAsked = useSyncExternalStore(actions.closeAsked.subscribe, actions.closeAsked.get);
  return (
    <Suspense fallback={null}>
      {progress && closeAsked ? (
        <CloseDuringImportDialog
          onStay={actions.handleKeepImporting}
          onClose={() => void actions.handleCloseDuringImport()}
        />
      ) : null}
      <ImportWizard
        accounts={accounts.filter((a) => a.archived_at === null)}
        categories={categories}
        {...(currencies ? { currencies } : {})}
        entry={overlay.entry ?? 'source'}
        runningProgress={progress}
        onPickFile={actions.handlePickImportFile}
        onImport={(request) => void actions.handleImportRows(request)}
        onImportFromParser={(request) => void actions.handleImportFromParser(request)}
        onCancel={actions.handleCancelImport}
        humanize={humanizeImportError}
      />
    </Suspense>
  );
}
