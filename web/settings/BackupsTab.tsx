// The backups tab: three figures, the automatic-backup box with its drawer, and the list of
// backups in day groups with a pager and the restore and delete confirmations.

import { formatBytes } from '@base/bytes';
import { AutobackupDrawer } from '@exchange/backup/AutobackupDrawer';
import type { SnapshotListEntry } from '@exchange/backup/names';
import type { ProgressView } from '@exchange/progress';
import type { AutobackupSettings } from '@repositories/autobackup';
import { Alert, Badge, Button, Card, cx, Icon, Modal, useLocale, useTranslate } from '@ui/index';
import { useMemo, useState } from 'react';
import {
  autobackupSummary,
  BACKUPS_PAGE_SIZE,
  backupStats,
  buildSnapshotRows,
  clampPage,
  groupSnapshotsByDay,
  newestKindKey,
  relativeBackupTime,
  rowTime,
  type SnapshotRow,
} from './backup-rows';

export interface BackupsTabProps {
  snapshots: readonly SnapshotListEntry[];
  totalBytes: number;
  busy: boolean;
  currentSnapshotId: string | null;
  onRestore: (id: string) => Promise<unknown>;
  onDelete: (id: string) => Promise<unknown>;
  autobackupSettings: AutobackupSettings | null;
  onSaveAutobackupSettings?: (settings: AutobackupSettings) => Promise<unknown>;
  restoreError: string | null;
  onDismissRestoreError: () => void;
  /** The staged progress of a backup or restore while it runs. */
  progress?: ProgressView | null;
  now?: number;
}

export function BackupsTab({
  snapshots,
  totalBytes,
  busy,
  currentSnapshotId,
  onRestore,
  onDelete,
  autobackupSettings,
  onSaveAutobackupSettings,
  restoreError,
  onDismissRestoreError,
  progress,
  now = Date.now(),
}: BackupsTabProps) {
  const t = useTranslate();
  const { locale } = useLocale();
  const [page, setPage] = useState(1);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [restoring, setRestoring] = useState<SnapshotRow | null>(null);
  const [deleting, setDeleting] = useState<SnapshotRow | null>(null);
  const stats = backupStats(snapshots, totalBytes, now);
  const rows = useMemo(
    () => buildSnapshotRows(snapshots, currentSnapshotId, autobackupSettings?.everyNOps ?? 0, t),
    [snapshots, currentSnapshotId, autobackupSettings?.everyNOps, t],
  );
  const pages = Math.max(1, Math.ceil(rows.length / BACKUPS_PAGE_SIZE));
  const shown = clampPage(page, rows.length);
  const pageRows = rows.slice((shown - 1) * BACKUPS_PAGE_SIZE, shown * BACKUPS_PAGE_SIZE);
  const groups = groupSnapshotsByDay(pageRows, now, t, locale);
  const canConfigure = !!autobackupSettings && !!onSaveAutobackupSettings;

  return (
    <div className="st-stack" data-testid="backups-tab">
      <div className="st-kpis">
        <Figure
          label={t('settings.backups.kpi.count')}
          value={String(stats.recentCount)}
          hint={t('settings.backups.kpi.countHint')}
          testId="kpi-count"
        />
        <Figure
          label={t('settings.backups.kpi.latest')}
          value={stats.newest ? relativeBackupTime(stats.newest.createdAt, now, t, locale) : '—'}
          hint={stats.newest ? t(newestKindKey(stats.newest.kind)) : t('settings.backups.kpi.latestEmpty')}
          testId="kpi-latest"
        />
        <Figure
          label={t('settings.backups.kpi.size')}
          value={formatBytes(stats.totalBytes, locale)}
          hint={t('settings.backups.kpi.sizeHint')}
          testId="kpi-size"
        />
      </div>

      <Card className="st-autobackup">
        <span className="st-kind-icon st-kind-icon--brand">
          <Icon name="clockArrowUp" size={20} />
        </span>
        <div className="st-autobackup__text">
          <div className="t-h4">{t('settings.backups.autobackup.title')}</div>
          <div className="t-small st-muted" data-testid="autobackup-summary">
            {autobackupSummary(autobackupSettings, t)}
          </div>
        </div>
        <Button
          variant="secondary"
          icon="settings"
          disabled={!canConfigure}
          title={
            canConfigure
              ? t('settings.backups.autobackup.openTitle')
              : t('settings.backups.autobackup.disabledTitle')
          }
          onClick={() => setDrawerOpen(true)}
          data-testid="autobackup-configure"
        >
          {t('settings.backups.autobackup.configure')}
        </Button>
      </Card>

      <Card className="st-stack">
        <h2 className="t-h3 st-card-title">{t('settings.backups.manageTitle')}</h2>
        {progress ? <StageProgress progress={progress} /> : null}
        {restoreError ? (
          <Alert tone="neg" title={t('settings.backups.restoreError')} onClose={onDismissRestoreError}>
            {restoreError}
          </Alert>
        ) : null}
        {rows.length === 0 ? (
          <p className="t-body st-muted">{t('settings.backups.empty')}</p>
        ) : (
          <div className="st-stack st-stack--tight" data-testid="backup-list">
            {groups.map((group) => (
              <div key={group.key} className="st-backup-group">
                <div className="st-backup-group__head t-small">
                  {group.label} · {group.rows.length}
                </div>
                {group.rows.map((row) => (
                  <BackupRow
                    key={row.snapshot.id}
                    row={row}
                    busy={busy}
                    onRestore={() => setRestoring(row)}
                    onDelete={() => setDeleting(row)}
                  />
                ))}
              </div>
            ))}
          </div>
        )}
        {rows.length > BACKUPS_PAGE_SIZE ? (
          <div className="st-pager">
            <Button variant="ghost" size="sm" disabled={shown <= 1} onClick={() => setPage(shown - 1)}>
              {t('settings.backups.pager.prev')}
            </Button>
            <span className="t-small st-muted" data-testid="backup-pager">
              {t('settings.backups.pager.label', { page: shown, total: pages })}
            </span>
            <Button variant="ghost" size="sm" disabled={shown >= pages} onClick={() => setPage(shown + 1)}>
              {t('settings.backups.pager.next')}
            </Button>
          </div>
        ) : null}
        <Alert tone="info" title={t('settings.backups.safety.title')}>
          {t('settings.backups.safety.text')}
        </Alert>
      </Card>

      {drawerOpen && autobackupSettings && onSaveAutobackupSettings ? (
        <AutobackupDrawer
          settings={autobackupSettings}
          onSubmit={async (next) => {
            await onSaveAutobackupSettings(next);
            setDrawerOpen(false);
          }}
          onCancel={() => setDrawerOpen(false)}
        />
      ) : null}
      {restoring ? (
        <Modal
          size="sm"
          icon="history"
          title={t('settings.backups.restoreModal.title')}
          onClose={() => setRestoring(null)}
          footer={
            <>
              <Button variant="ghost" onClick={() => setRestoring(null)}>
                {t('settings.backups.restoreModal.cancel')}
              </Button>
              <Button
                onClick={() => {
                  const id = restoring.snapshot.id;
                  setRestoring(null);
                  void onRestore(id);
                }}
                data-testid="backup-restore-confirm"
              >
                {t('settings.backups.restoreModal.confirm')}
              </Button>
            </>
          }
        >
          <div className="st-stack st-stack--tight t-body">
            <p>
              {t('settings.backups.restoreModal.bodyPrefix')}{' '}
              <strong>{rowTime(restoring.snapshot.createdAt, locale)}</strong>{' '}
              {t('settings.backups.restoreModal.bodySuffix', {
                size: formatBytes(restoring.snapshot.byteSize, locale),
              })}
            </p>
            <p>
              <strong>{t('settings.backups.restoreModal.warnTitle')}</strong>{' '}
              {t('settings.backups.restoreModal.warnText')}
            </p>
            <p>
              <strong>{t('settings.backups.restoreModal.syncWarnTitle')}</strong>
              {t('settings.backups.restoreModal.syncWarnText')}
            </p>
          </div>
        </Modal>
      ) : null}
      {deleting ? (
        <Modal
          size="sm"
          tone="destructive"
          icon="trash"
          title={t('settings.backups.deleteModal.title')}
          onClose={() => setDeleting(null)}
          footer={
            <>
              <Button variant="ghost" onClick={() => setDeleting(null)}>
                {t('settings.backups.deleteModal.cancel')}
              </Button>
              <Button
                variant="destructive"
                onClick={() => {
                  const id = deleting.snapshot.id;
                  setDeleting(null);
                  void onDelete(id);
                }}
                data-testid="backup-delete-confirm"
              >
                {t('settings.backups.deleteModal.confirm')}
              </Button>
            </>
          }
        >
          <p className="t-body">{t('settings.backups.deleteModal.body')}</p>
        </Modal>
      ) : null}
    </div>
  );
}

function StageProgress({ progress }: { progress: ProgressView }) {
  const percent = Math.round(progress.progress * 100);
  return (
    <div className="st-progress" role="status" aria-live="polite" data-testid="backup-progress">
      <div className="st-row">
        <strong className="t-small">{progress.label}</strong>
        <span className="t-small st-muted">{progress.hint}</span>
      </div>
      <div
        className="st-progress__track"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="st-progress__bar" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

function Figure({
  label,
  value,
  hint,
  testId,
}: {
  label: string;
  value: string;
  hint: string;
  testId: string;
}) {
  return (
    <Card className="st-stack st-stack--tight" data-testid={testId}>
      <span className="t-small st-muted">{label}</span>
      <span className="st-kpi__value t-num">{value}</span>
      <span className="t-small st-muted">{hint}</span>
    </Card>
  );
}

function BackupRow({
  row,
  busy,
  onRestore,
  onDelete,
}: {
  row: SnapshotRow;
  busy: boolean;
  onRestore: () => void;
  onDelete: () => void;
}) {
  const t = useTranslate();
  const { locale } = useLocale();
  return (
    <div className={cx('st-backup-row', row.isCurrent && 'is-current')} data-testid="backup-row">
      <span className="st-backup-row__icon">
        <Icon name={row.isCurrent ? 'check' : 'clock'} size={16} />
      </span>
      <div className="st-backup-row__main">
        <span className="t-body t-num st-nowrap">{rowTime(row.snapshot.createdAt, locale)}</span>
        <span className="t-small st-muted">{row.description}</span>
      </div>
      <Badge tone={row.badge.tone}>{row.badge.label}</Badge>
      <span className="st-backup-row__size t-small t-num" data-testid="backup-size">
        {formatBytes(row.snapshot.byteSize, locale)}
      </span>
      {row.isCurrent ? (
        <span className="t-small st-muted">{t('settings.backups.row.current')}</span>
      ) : (
        <span className="st-backup-row__actions">
          <Button
            variant="ghost"
            size="sm"
            icon="history"
            disabled={busy}
            onClick={onRestore}
            data-testid="backup-restore"
          >
            {t('settings.backups.row.restore')}
          </Button>
          <Button
            variant="ghost"
            size="sm"
            icon="x"
            disabled={busy}
            onClick={onDelete}
            aria-label={t('settings.backups.row.delete')}
            title={t('settings.backups.row.delete')}
            data-testid="backup-delete"
          />
        </span>
      )}
    </div>
  );
}
