// The account's signed-in devices; any but this one may be signed out from here.

import { Alert, type AppIconName, Badge, Button, Card, Icon, useTranslate } from '@ui/index';
import { useEffect, useRef, useState } from 'react';
import type { DeviceSession } from '../../cloud/auth-client';
import type { SyncScreenProps } from '../sync-screen-props';
import { activityText } from '../sync-view';
import { useStamp } from './use-stamp';

const PLATFORM: Record<string, { icon: AppIconName; key: string }> = {
  desktop: { icon: 'monitor', key: 'sync.devices.platform.desktop' },
  web: { icon: 'globe', key: 'sync.devices.platform.web' },
  mobile: { icon: 'smartphone', key: 'sync.devices.platform.mobile' },
};

export function DevicesCard(props: SyncScreenProps) {
  const t = useTranslate();
  const stamp = useStamp();
  const [list, setList] = useState<DeviceSession[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);
  const confirm = props.confirm ?? ((text: string) => window.confirm(text));
  const now = props.now ?? Date.now;
  const { listDevices, discoveryActive, syncing, humanize } = props;
  const load = useRef<() => void>(() => {});
  load.current = () => {
    listDevices?.().then(
      (rows) => {
        setList(rows);
        setError(null);
      },
      (e) => {
        setError(t('sync.devices.error.load', { err: humanize(e, t('sync.error.action.load-devices')) }));
        setList((l) => l ?? []);
      },
    );
  };
  useEffect(() => {
    if (!discoveryActive && !syncing) load.current();
  }, [discoveryActive, syncing]);

  const revoke = async (d: DeviceSession, label: string) => {
    if (!confirm(t('sync.devices.action.revoke.confirm', { kindLabel: label }))) return;
    setRevoking(d.id);
    setError(null);
    setList((l) => l?.filter((x) => x.id !== d.id) ?? null);
    try {
      await props.revokeDevice?.(d.id);
    } catch (e) {
      setList((l) => (l ? [...l, d] : [d]));
      setError(t('sync.devices.error.revoke', { err: humanize(e, t('sync.error.action.revoke')) }));
    } finally {
      setRevoking(null);
    }
  };
  return (
    <Card className="sync-card" data-testid="sync-devices">
      <span className="t-h4">{t('sync.devices.title')}</span>
      {list === null || discoveryActive ? (
        <>
          <span className="sync-skeleton" />
          <span className="sync-skeleton" />
        </>
      ) : (
        <>
          {error ? <Alert tone="neg">{error}</Alert> : null}
          {list.length === 0 && !error ? <Alert tone="info">{t('sync.devices.empty')}</Alert> : null}
          {list.map((d) => {
            const platform = PLATFORM[d.clientKind] ?? PLATFORM.desktop!;
            const label = t(platform.key);
            const signedIn = Date.parse(d.createdAt);
            const seen = Date.parse(d.lastSeenAt);
            const line = [
              Number.isFinite(signedIn) ? t('sync.devices.signed-in', { date: stamp(signedIn) }) : null,
              Number.isFinite(seen) && d.lastSeenAt !== d.createdAt
                ? activityText(seen, now(), t, stamp)
                : null,
            ]
              .filter(Boolean)
              .join(' · ');
            return (
              <div key={d.id} className="sync-device">
                <Icon name={platform.icon} size={18} />
                <div className="sync-card-title">
                  <span className="t-body">
                    {label} {d.current ? <Badge tone="brand">{t('sync.devices.current')}</Badge> : null}
                  </span>
                  {line ? <span className="t-small sync-muted">{line}</span> : null}
                </div>
                <Button
                  size="sm"
                  variant="ghost"
                  disabled={d.current || revoking === d.id}
                  title={t(
                    d.current
                      ? 'sync.devices.action.revoke.tooltip-disabled'
                      : 'sync.devices.action.revoke.tooltip',
                  )}
                  onClick={() => void revoke(d, label)}
                >
                  {t('sync.devices.action.revoke')}
                </Button>
              </div>
            );
          })}
          {list.length > 0 && list.every((d) => d.current) ? (
            <span className="t-small sync-muted">{t('sync.devices.empty')}</span>
          ) : null}
        </>
      )}
    </Card>
  );
}
