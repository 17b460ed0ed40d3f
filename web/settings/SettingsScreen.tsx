// The settings screen: a tab list beside the content of the general, backups, about and reset
// tabs. Everything it changes goes through the handlers it is given.
import type { SnapshotListEntry } from '@base/backup-names';
import type { ProgressView } from '@base/progress';
import type { AutobackupSettings } from '@repositories/autobackup';
import {
  Button,
  Card,
  Checkbox,
  cx,
  Icon,
  Modal,
  ScreenHeader,
  useBusyAction,
  useIsMobile,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { ScreenLoader } from '@ui/loaders';
import { type ReactNode, Suspense, useState } from 'react';
import { BackupsTab } from './BackupsTab';
import { SettingsGeneralTab } from './SettingsGeneralTab';
import { type MobileMenuEntry, mobileMenuGroups, SettingsMobileMenu } from './SettingsMobileMenu';
import './settings.css';
import type { ImportBatchRow, SettingsTab, SettingsTabId } from './tabs';

export const APP_NAME = 'квор.ва Desktop';
export const DEFAULT_APP_VERSION = '0.0.1-alpha';
export const LEGAL_SITE = 'https://quorva.app/legal';
export const LEGAL_LINKS = [
  { key: 'eula', url: `${LEGAL_SITE}/eula` },
  { key: 'privacy', url: `${LEGAL_SITE}/privacy` },
  { key: 'terms', url: `${LEGAL_SITE}/terms` },
] as const;

export interface SettingsScreenProps {
  /** Null while the import history is still being read. */
  importBatches: readonly ImportBatchRow[] | null;
  bookName: string;
  snapshots: readonly SnapshotListEntry[];
  snapshotsTotalBytes: number;
  snapshotsBusy: boolean;
  /** The running backup's or restore's staged progress. */
  backupProgress?: ProgressView | null;
  appVersion?: string;
  updaterChannel?: string;
  /** A found update waits: the about tab's entry wears a dot. */
  updateAvailable?: boolean;
  onRollbackImport?: (batchId: string) => Promise<unknown>;
  onStartImport?: () => void;
  onCreateSnapshotNow?: () => Promise<unknown>;
  onRestoreSnapshot: (id: string) => Promise<unknown>;
  snapshotRestoreError: string | null;
  onDismissSnapshotRestoreError: () => void;
  onDeleteSnapshot: (id: string) => Promise<unknown>;
  currentSnapshotId: string | null;
  autobackupSettings: AutobackupSettings | null;
  onSaveAutobackupSettings?: (settings: AutobackupSettings) => Promise<unknown>;
  onOpenExternal?: (url: string) => void;
  onResetLocalData?: () => Promise<unknown>;
  /** The sync screen, from the narrow menu. */
  onOpenSync?: () => void;
  initialTab?: SettingsTabId;
  /**
   * The about tab's panels between the application's card and the licence (the updater,
   * telemetry and feedback), given the version as the tab shows it.
   */
  aboutPanels?: (app: AboutVersion) => ReactNode;
}

export interface AboutVersion {
  version: string;
  versionWithChannel: string;
}

export function settingsTabs(
  p: Pick<SettingsScreenProps, 'onCreateSnapshotNow' | 'onResetLocalData'>,
): SettingsTab[] {
  const tabs: SettingsTab[] = [{ id: 'general', labelKey: 'settings.tab.general', destructive: false }];
  if (p.onCreateSnapshotNow)
    tabs.push({ id: 'backups', labelKey: 'settings.tab.backups', destructive: false });
  tabs.push({ id: 'about', labelKey: 'settings.tab.about', destructive: false });
  if (p.onResetLocalData) tabs.push({ id: 'reset', labelKey: 'settings.tab.reset', destructive: true });
  return tabs;
}

export const versionWithChannel = (version: string, channel: string | undefined) =>
  `${version} (${channel || 'stable'})`;

/** Waits for the area's texts before it renders. */
export function SettingsScreen(props: SettingsScreenProps) {
  return (
    <Suspense fallback={<ScreenLoader />}>
      <SettingsScreenView {...props} />
    </Suspense>
  );
}

function SettingsScreenView(props: SettingsScreenProps) {
  useNamespace('settings');
  const t = useTranslate();
  const mobile = useIsMobile();
  const tabs = settingsTabs(props);
  const [tab, setTab] = useState<SettingsTabId>(props.initialTab ?? 'general');
  const version = props.appVersion || DEFAULT_APP_VERSION;
  const updateAvailable = props.updateAvailable ?? false;
  // On a narrow window the sections are a menu; one opens on its own, with the way back.
  const [section, setSection] = useState<SettingsTabId | null>(props.initialTab ?? null);
  const menu = mobile && section === null;
  const wanted = mobile && section ? section : tab;
  const current = tabs.some((x) => x.id === wanted) ? wanted : 'general';
  const [createNow, creating] = useBusyAction(async () => props.onCreateSnapshotNow?.());
  // The section is titled as the menu entry that opened it.
  const [entryTitle, setEntryTitle] = useState<string | null>(null);
  const pick = (entry: MobileMenuEntry) => {
    if (!entry.section) {
      props.onOpenSync?.();
      return;
    }
    setSection(entry.section);
    setEntryTitle(entry.titleKey);
  };
  const sectionLabel = entryTitle ?? tabs.find((x) => x.id === current)?.labelKey ?? 'settings.title';

  return (
    <section className={cx('st-page', mobile && 'st-page--narrow')} data-testid="settings-screen">
      <ScreenHeader
        eyebrow={
          mobile && !menu ? (
            <div>
              <Button
                variant="ghost"
                size="sm"
                icon="chevronL"
                onClick={() => setSection(null)}
                data-testid="settings-back"
              >
                {t('settings.title')}
              </Button>
            </div>
          ) : null
        }
        title={mobile && !menu ? t(sectionLabel) : t('settings.title')}
        subtitle={mobile && !menu ? null : t('settings.subtitle', { version })}
        actions={
          !menu && current === 'backups' && props.onCreateSnapshotNow ? (
            <Button
              icon="plus"
              disabled={props.snapshotsBusy || creating}
              title={props.snapshotsBusy && !creating ? t('settings.backups.disabled.default') : undefined}
              loading={creating}
              onClick={() => void createNow().catch(() => {})}
              data-testid="backup-now"
            >
              {t('settings.manualBackup')}
            </Button>
          ) : null
        }
      />
      {menu ? (
        <SettingsMobileMenu
          groups={mobileMenuGroups(tabs, { canOpenSync: !!props.onOpenSync })}
          updateAvailable={updateAvailable}
          onPick={pick}
        />
      ) : (
        <div className="st-settings">
          {mobile ? null : (
            <div className="st-tabs" role="tablist" aria-label={t('settings.aria.tabs')}>
              {tabs.map((x) => (
                <button
                  key={x.id}
                  type="button"
                  role="tab"
                  aria-selected={current === x.id}
                  className={cx(
                    'st-tab',
                    current === x.id && 'is-on',
                    x.destructive && 'st-tab--destructive',
                  )}
                  title={x.id === 'about' && updateAvailable ? t('settings.tab.updateAvailable') : undefined}
                  onClick={() => setTab(x.id)}
                  data-testid={`settings-tab-${x.id}`}
                >
                  {t(x.labelKey)}
                  {x.id === 'about' && updateAvailable ? <span className="st-tab__dot" /> : null}
                </button>
              ))}
            </div>
          )}
          <div role="tabpanel" className="st-stack">
            {current === 'general' ? (
              <SettingsGeneralTab
                importBatches={props.importBatches}
                bookName={props.bookName}
                onRollbackImport={props.onRollbackImport}
                onStartImport={props.onStartImport}
                onOpenBackups={() => setTab('backups')}
              />
            ) : current === 'backups' ? (
              <BackupsTab
                snapshots={props.snapshots}
                totalBytes={props.snapshotsTotalBytes}
                busy={props.snapshotsBusy}
                currentSnapshotId={props.currentSnapshotId}
                onRestore={props.onRestoreSnapshot}
                onDelete={props.onDeleteSnapshot}
                autobackupSettings={props.autobackupSettings}
                onSaveAutobackupSettings={props.onSaveAutobackupSettings}
                restoreError={props.snapshotRestoreError}
                onDismissRestoreError={props.onDismissSnapshotRestoreError}
                progress={props.backupProgress}
              />
            ) : current === 'about' ? (
              <AboutPanel
                version={version}
                versionWithChannel={versionWithChannel(version, props.updaterChannel)}
                onOpenExternal={props.onOpenExternal}
                panels={props.aboutPanels}
              />
            ) : props.onResetLocalData ? (
              <ResetLocalDataPanel onReset={props.onResetLocalData} />
            ) : null}
          </div>
        </div>
      )}
    </section>
  );
}

export function AboutPanel({
  version,
  versionWithChannel: withChannel,
  onOpenExternal,
  panels,
}: AboutVersion & {
  onOpenExternal?: (url: string) => void;
  panels?: SettingsScreenProps['aboutPanels'];
}) {
  const t = useTranslate();
  return (
    <div className="st-stack" data-testid="about-tab">
      <Card className="st-stack">
        <div className="st-row">
          <span className="st-kind-icon st-kind-icon--brand">
            <Icon name="info" size={20} />
          </span>
          <div>
            <h2 className="t-h3">{APP_NAME}</h2>
            <div className="t-small st-muted t-num" data-testid="about-version" title={version}>
              {withChannel}
            </div>
          </div>
        </div>
        <p className="t-small st-muted">{t('settings.about.signature')}</p>
      </Card>
      {panels?.({ version, versionWithChannel: withChannel })}
      <Card className="st-stack">
        <h2 className="t-h3 st-card-title">{t('settings.about.license')}</h2>
        <div className="st-links">
          {LEGAL_LINKS.map((link) =>
            onOpenExternal ? (
              <button
                key={link.key}
                type="button"
                className="st-link"
                onClick={() => onOpenExternal(link.url)}
              >
                <span title={t(`settings.about.${link.key}`)}>{t(`settings.about.${link.key}Title`)}</span>
              </button>
            ) : (
              <a key={link.key} className="st-link" href={link.url} target="_blank" rel="noopener noreferrer">
                {t(`settings.about.${link.key}Title`)}
              </a>
            ),
          )}
        </div>
      </Card>
    </div>
  );
}

export function ResetLocalDataPanel({ onReset }: { onReset: () => Promise<unknown> }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const [ack, setAck] = useState(false);
  const [run, busy] = useBusyAction(async () => {
    try {
      await onReset();
    } catch (e) {
      console.error('[quorva] resetLocalData failed', e);
    }
  });
  const close = () => {
    if (busy) return;
    setOpen(false);
    setAck(false);
  };
  const points = (
    <ul className="st-list t-body">
      <li>{t('settings.reset.bullet.local')}</li>
      <li>{t('settings.reset.bullet.session')}</li>
      <li>
        <strong>{t('settings.reset.bullet.cloudTitle')}</strong> {t('settings.reset.bullet.cloudText')}
      </li>
      <li>{t('settings.reset.bullet.backups')}</li>
    </ul>
  );
  return (
    <div className="st-stack" data-testid="reset-tab">
      <Card className="st-stack">
        <h2 className="t-h3 st-card-title">{t('settings.reset.title')}</h2>
        {points}
        <div>
          <Button
            variant="destructive"
            icon="trash"
            title={t('settings.reset.ctaTitle')}
            onClick={() => setOpen(true)}
            data-testid="reset-open"
          >
            {t('settings.reset.cta')}
          </Button>
        </div>
      </Card>
      {open ? (
        <Modal
          size="sm"
          tone="destructive"
          icon="alert"
          title={t('settings.reset.modal.title')}
          onClose={busy ? undefined : close}
          footer={
            <>
              <Button variant="ghost" disabled={busy} onClick={close}>
                {t('settings.reset.modal.cancel')}
              </Button>
              <Button
                variant="destructive"
                disabled={!ack}
                loading={busy}
                loadingLabel={t('settings.reset.modal.deleting')}
                onClick={() => void run()}
                data-testid="reset-confirm"
              >
                {t('settings.reset.modal.confirm')}
              </Button>
            </>
          }
        >
          <div className="st-stack">
            {points}
            <Checkbox
              label={t('settings.reset.modal.acknowledge')}
              checked={ack}
              disabled={busy}
              onChange={setAck}
            />
          </div>
        </Modal>
      ) : null}
    </div>
  );
}
