// The updater card of the about tab: the running version, the automatic-check switch, the
// manual check and the install, the status line and the notes of an offered release.
import { Button, Card, Switch, useLocaleFormat, useTranslate } from '@ui/index';
import { useEffect, useMemo, useRef, useState } from 'react';
import { updateBase } from './base';
import { fetchReleaseNotes, markdownToSafeHtml } from './release-notes';
import type { ChannelCheckResult } from './root';
import type { UpdateStatus } from './status';
import './updates.css';

const pad = (n: number) => String(n).padStart(2, '0');

/** DD.MM.YYYY HH:MM of the host's release date; an unreadable date as given. */
export function formatPubDate(text: string): string {
  const m =
    /^(\d{4})-(\d{2})-(\d{2})[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?\s*(Z|[+-]\d{2}:\d{2})(?::\d{2})?$/.exec(
      text.trim(),
    );
  if (!m) return text;
  const [, y, mo, d, h, mi, s, off] = m;
  const iso = `${y}-${mo}-${d}T${pad(Number(h))}:${mi}:${s ?? '00'}${off}`;
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return text;
  return `${pad(at.getDate())}.${pad(at.getMonth() + 1)}.${at.getFullYear()} ${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

const resultOf = (status: UpdateStatus): ChannelCheckResult | null =>
  status.kind === 'available' ? (status.info as unknown as ChannelCheckResult) : null;

export function UpdateStatusBlock({ status }: { status: UpdateStatus }) {
  const t = useTranslate();
  const { formatDateTime } = useLocaleFormat();
  let body: React.ReactNode = null;
  switch (status.kind) {
    case 'idle':
      return null;
    case 'checking':
      body = t('settings.updater.status.checking');
      break;
    case 'up-to-date':
      body = t('settings.updater.status.upToDate', { date: formatDateTime(status.checkedAt) });
      break;
    case 'available': {
      const info = resultOf(status);
      body = (
        <>
          {t('settings.updater.status.availablePrefix')} <strong>{info?.latestVersion}</strong>
          {info?.pubDate
            ? t('settings.updater.status.availableSuffix', { date: formatPubDate(info.pubDate) })
            : t('settings.updater.status.availableSuffixEmpty')}
        </>
      );
      break;
    }
    case 'installing':
      body = t('settings.updater.status.installing', { version: status.latestVersion ?? '' });
      break;
    case 'installed':
      body = t('settings.updater.status.installed', { version: status.version });
      break;
    case 'error':
      body = t('settings.updater.status.error', { message: status.message });
      break;
  }
  return (
    <p
      className={`t-small up-status up-status--${status.kind}`}
      role={status.kind === 'error' ? 'alert' : 'status'}
      data-testid="updater-status"
    >
      {body}
    </p>
  );
}

/** Links in the notes leave for the system browser, never this web view. */
function openLinksOutside(e: Event, open?: (url: string) => void) {
  const link = (e.target as HTMLElement | null)?.closest?.('a');
  if (!link) return;
  e.preventDefault();
  const href = link.getAttribute('href') ?? '';
  if (/^https?:\/\//i.test(href)) open?.(href);
}

export function ReleaseNotesView({
  info,
  onOpenExternal,
  baseUrl,
}: {
  info: ChannelCheckResult;
  onOpenExternal?: (url: string) => void;
  baseUrl?: string;
}) {
  const [fetched, setFetched] = useState<string | null>(null);
  const { channel, currentVersion, latestVersion } = info;
  useEffect(() => {
    setFetched(null);
    if (!latestVersion) return;
    const abort = new AbortController();
    fetchReleaseNotes({
      channel,
      fromVersion: currentVersion,
      toVersion: latestVersion,
      baseUrl: baseUrl ?? updateBase(),
      signal: abort.signal,
    }).then((md) => {
      if (!abort.signal.aborted) setFetched(md);
    });
    return () => abort.abort();
  }, [channel, currentVersion, latestVersion, baseUrl]);
  const markdown = fetched ?? info.notes ?? '';
  const html = useMemo(() => (markdown ? markdownToSafeHtml(markdown) : ''), [markdown]);
  const box = useRef<HTMLDivElement>(null);
  // biome-ignore lint/correctness/useExhaustiveDependencies: the box comes and goes with the notes
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const onClick = (e: Event) => openLinksOutside(e, onOpenExternal);
    el.addEventListener('click', onClick);
    return () => el.removeEventListener('click', onClick);
  }, [onOpenExternal, html]);
  if (!html) return null;
  return (
    <div
      ref={box}
      className="up-notes t-small"
      data-testid="release-notes-md"
      // biome-ignore lint/security/noDangerouslySetInnerHtml: sanitised by markdownToSafeHtml
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

export interface UpdaterPanelProps {
  versionWithChannel: string;
  status: UpdateStatus;
  autoCheckEnabled: boolean;
  lastCheckAt: number | null;
  onCheckForUpdate: () => void;
  onInstallUpdate: () => void;
  onToggleAutoCheck?: (on: boolean) => void;
  onOpenExternal?: (url: string) => void;
}

export function UpdaterPanel(p: UpdaterPanelProps) {
  const t = useTranslate();
  const { formatDateTime } = useLocaleFormat();
  const checking = p.status.kind === 'checking';
  const installing = p.status.kind === 'installing';
  const available = resultOf(p.status);
  return (
    <Card className="st-stack" data-testid="updater-panel">
      <h2 className="t-h3 st-card-title">{t('settings.updater.title')}</h2>
      <div className="up-row">
        <span className="st-muted t-small">{t('settings.updater.currentVersion')}</span>
        <span className="t-num" data-testid="updater-version">
          {p.versionWithChannel}
        </span>
      </div>
      {p.onToggleAutoCheck ? (
        <div className="up-row">
          <span className="st-muted t-small">{t('settings.updater.autoCheck')}</span>
          <Switch
            size="sm"
            checked={p.autoCheckEnabled}
            disabled={checking || installing}
            onChange={p.onToggleAutoCheck}
            label={
              <>
                {t('settings.updater.autoCheck.label')}
                {p.lastCheckAt !== null
                  ? t('settings.updater.autoCheck.lastCheck', { date: formatDateTime(p.lastCheckAt) })
                  : null}
              </>
            }
          />
        </div>
      ) : null}
      <div className="up-actions">
        <Button
          variant="secondary"
          icon="refresh"
          title={t('settings.updater.checkTitle')}
          loading={checking}
          loadingLabel={t('settings.updater.checking')}
          disabled={installing}
          onClick={p.onCheckForUpdate}
          data-testid="updater-check"
        >
          {t('settings.updater.check')}
        </Button>
        {available ? (
          <Button
            icon="download"
            title={t('settings.updater.installTitle')}
            onClick={p.onInstallUpdate}
            data-testid="updater-install"
          >
            {t('settings.updater.install', { version: available.latestVersion ?? '' })}
          </Button>
        ) : null}
      </div>
      <UpdateStatusBlock status={p.status} />
      {available ? <ReleaseNotesView info={available} onOpenExternal={p.onOpenExternal} /> : null}
    </Card>
  );
}
