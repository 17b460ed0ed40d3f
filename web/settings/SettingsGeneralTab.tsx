// The general tab: language and theme, the way to the import wizard, and the open book's import
// history with the rollback of an import.
import {
  Alert,
  Button,
  Card,
  cx,
  type LocaleCode,
  Modal,
  SegmentedControl,
  Spinner,
  type ThemePref,
  useLocale,
  useTheme,
  useTranslate,
} from '@ui/index';
import { MINIMAL_LOADER_LABEL } from '@ui/loaders';
import { useState } from 'react';
import type { ImportBatchRow } from './tabs';

export interface SettingsGeneralTabProps {
  /** Null while the history is still being read. */
  importBatches: readonly ImportBatchRow[] | null;
  bookName: string;
  onRollbackImport?: (batchId: string) => Promise<unknown>;
  onStartImport?: () => void;
  onOpenBackups: () => void;
}

const importedAt = (batch: ImportBatchRow) =>
  new Date(Number(batch.imported_at ?? 0)).toLocaleString('ru-RU', {
    day: '2-digit',
    month: '2-digit',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });

export function SettingsGeneralTab({
  importBatches,
  bookName,
  onRollbackImport,
  onStartImport,
  onOpenBackups,
}: SettingsGeneralTabProps) {
  const t = useTranslate();
  const { locale, setLocale } = useLocale();
  const { pref, setPref } = useTheme();
  const [confirming, setConfirming] = useState<ImportBatchRow | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<'success' | 'error' | null>(null);

  const rollback = async (batch: ImportBatchRow) => {
    if (!onRollbackImport) return;
    setRunning(String(batch.id));
    setOutcome(null);
    try {
      await onRollbackImport(String(batch.id));
      setOutcome('success');
    } catch {
      setOutcome('error');
    } finally {
      setRunning(null);
      setConfirming(null);
    }
  };

  return (
    <div className="st-stack" data-testid="general-tab">
      <Card className="st-stack">
        <h2 className="t-h3 st-card-title">{t('settings.appearance.title')}</h2>
        <div className="st-field-row">
          <span className="t-label">{t('settings.appearance.language')}</span>
          <SegmentedControl<LocaleCode>
            aria-label={t('settings.appearance.language')}
            options={[
              // Each language by its own name, marked as written in it.
              { value: 'ru', label: <span lang="ru">Русский</span> },
              { value: 'en', label: 'English' },
            ]}
            value={locale}
            onChange={(code) =>
              void setLocale(code).catch((e) => console.error('[quorva] saving the language failed', e))
            }
          />
        </div>
        <div className="st-field-row">
          <span className="t-label">{t('settings.appearance.theme')}</span>
          <SegmentedControl<ThemePref>
            aria-label={t('settings.appearance.theme')}
            options={[
              { value: 'system', label: t('settings.appearance.theme.system') },
              { value: 'light', label: t('settings.appearance.theme.light') },
              { value: 'dark', label: t('settings.appearance.theme.dark') },
            ]}
            value={pref}
            onChange={(next) =>
              void setPref(next).catch((e) => console.error('[quorva] saving the theme failed', e))
            }
          />
        </div>
      </Card>

      <Card className="st-stack">
        <h2 className="t-h3 st-card-title">{t('settings.general.import.title')}</h2>
        <div className="st-stack st-stack--tight">
          <div>
            <Button
              variant="secondary"
              icon="arrowDn"
              className="st-import-start"
              disabled={!onStartImport}
              onClick={onStartImport}
            >
              {t('settings.general.import.startMigration')}
            </Button>
          </div>
          <span className="t-small st-muted">{t('settings.general.import.startMigrationHint')}</span>
        </div>
        {outcome === 'success' ? <Alert tone="pos">{t('settings.general.import.success')}</Alert> : null}
        {outcome === 'error' ? <Alert tone="neg">{t('settings.general.import.error')}</Alert> : null}
        <p className="t-small st-muted">{t('settings.general.import.bookNote', { bookName })}</p>
        {importBatches === null ? (
          <span className="st-row t-small st-muted" role="status" data-testid="import-history-loading">
            <Spinner size={14} />
            {t(MINIMAL_LOADER_LABEL)}
          </span>
        ) : importBatches.length === 0 ? (
          <p className="t-body st-muted">{t('settings.general.import.empty')}</p>
        ) : (
          <div className="st-table-wrap">
            <table className="st-table" data-testid="import-history">
              <thead>
                <tr>
                  <th className="t-small">{t('settings.general.import.col.date')}</th>
                  <th className="t-small">{t('settings.general.import.col.file')}</th>
                  <th className="t-small st-table__num">{t('settings.general.import.col.records')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {importBatches.map((batch) => (
                  <tr key={String(batch.id)} className={cx(batch.status !== 'applied' && 'is-muted')}>
                    <td className="t-num">{importedAt(batch)}</td>
                    <td className="st-mono t-small">{String(batch.file_name ?? '')}</td>
                    <td className="t-num st-table__num">{Number(batch.record_count ?? 0)}</td>
                    <td className="st-table__actions">
                      {batch.status === 'applied' ? (
                        running === String(batch.id) ? (
                          <span className="st-row t-small st-muted">
                            <Spinner size={14} />
                            {t('settings.general.import.busy')}
                          </span>
                        ) : (
                          <Button
                            variant="ghost"
                            size="sm"
                            icon="trash"
                            disabled={running !== null || !onRollbackImport}
                            title={t('settings.general.import.deleteRow')}
                            aria-label={t('settings.general.import.deleteRow')}
                            onClick={() => setConfirming(batch)}
                          />
                        )
                      ) : batch.status === 'rolled_back' ? (
                        <Button
                          variant="ghost"
                          size="sm"
                          icon="history"
                          title={t('settings.general.import.restoreAria')}
                          onClick={onOpenBackups}
                        >
                          {t('settings.general.import.restoreRow')}
                        </Button>
                      ) : null}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Card>

      {confirming ? (
        <Modal
          size="sm"
          tone="destructive"
          icon="trash"
          title={t('settings.general.import.modal.title')}
          onClose={running ? undefined : () => setConfirming(null)}
          footer={
            <>
              <Button variant="ghost" disabled={running !== null} onClick={() => setConfirming(null)}>
                {t('settings.general.import.modal.cancel')}
              </Button>
              <Button
                variant="destructive"
                loading={running !== null}
                loadingLabel={t('settings.general.import.modal.deleting')}
                onClick={() => void rollback(confirming)}
              >
                {t('settings.general.import.modal.delete')}
              </Button>
            </>
          }
        >
          <div className="st-stack st-stack--tight">
            <p className="t-body">
              {t('settings.general.import.modal.bodyPrefix')}{' '}
              <strong>{String(confirming.file_name ?? '')}</strong>{' '}
              {t('settings.general.import.modal.bodySuffix', {
                count: Number(confirming.operation_count ?? 0),
              })}
            </p>
            <p className="t-small st-muted">{t('settings.general.import.modal.bodyHint')}</p>
          </div>
        </Modal>
      ) : null}
    </div>
  );
}
