// The connected account: the pass under way, just ended, or the book's notes between passes.
import { Badge, Card, Icon, useTranslate } from '@ui/index';
import { useEffect, useRef, useState } from 'react';
import type { SyncScreenProps } from '../sync-screen-props';
import { estimateAt, nextPhase, type PhaseInputs, type StatusPhase } from '../sync-view';
import { CardHead } from './CardHead';
import { IdlePanel } from './IdlePanel';
import { ProgressPanel } from './ProgressPanel';
import { useStamp } from './use-stamp';

export function StatusCard(props: SyncScreenProps) {
  const t = useTranslate();
  const stamp = useStamp();
  const inputs: PhaseInputs = {
    syncing: props.syncing,
    discoveryActive: props.discoveryActive,
    backupActive: props.backupActive,
    lastSyncError: props.lastSyncError,
  };
  const prev = useRef(inputs);
  const [phase, setPhase] = useState<StatusPhase>(() =>
    props.discoveryActive ? 'discovery' : props.backupActive ? 'backup' : props.syncing ? 'syncing' : 'idle',
  );
  const started = useRef(Date.now());
  const [estimate, setEstimate] = useState(0);
  const { syncing, discoveryActive, backupActive, lastSyncError } = props;
  useEffect(() => {
    const next = { syncing, discoveryActive, backupActive, lastSyncError };
    // Taken now: React may run the updater only at the next render, after the ref has moved on,
    // and then the change would be lost (the progress kept on screen after the pass ended).
    const from = prev.current;
    prev.current = next;
    setPhase((p) => {
      const n = nextPhase(p, from, next);
      if (n !== p) started.current = Date.now();
      return n;
    });
  }, [syncing, discoveryActive, backupActive, lastSyncError]);
  useEffect(() => {
    if (phase === 'done') {
      const timer = setTimeout(() => setPhase('idle'), 3000);
      return () => clearTimeout(timer);
    }
    if (phase === 'idle') return;
    setEstimate(0);
    const timer = setInterval(() => setEstimate(estimateAt(Date.now() - started.current)), 200);
    return () => clearInterval(timer);
  }, [phase]);

  const sub = [
    props.cloudUserEmail || t('sync.status.no-email'),
    props.connectedAt && props.connectedAt > 0
      ? t('sync.status.connected-at', { when: stamp(props.connectedAt) })
      : null,
  ]
    .filter(Boolean)
    .join(' · ');
  return (
    <Card className="sync-card" data-testid="sync-status">
      <CardHead
        icon="cloud"
        title={props.provider === 'quorva-cloud' ? t('cloud.brand') : props.provider}
        sub={sub}
        right={
          props.syncing ? (
            <Badge tone="info">{t('sync.status.syncing')}</Badge>
          ) : (
            <Badge tone="pos">{t('sync.status.connected')}</Badge>
          )
        }
      />
      {props.secureConnection ? (
        <div className="sync-row" data-testid="sync-tls">
          <Icon name="lock" size={16} />
          <span className="t-body">{t('sync.encryption.label')}</span>
          <Badge tone="pos">{t('sync.encryption.badge.enabled')}</Badge>
        </div>
      ) : null}
      {phase === 'idle' ? (
        <IdlePanel {...props} stamp={stamp} />
      ) : phase === 'done' ? (
        <div className="sync-done" data-testid="sync-done">
          <Icon name="check" size={16} />
          <span className="t-body">{t('sync.status.synced-now')}</span>
          <span className="t-small sync-muted">{t('sync.status.synced-now.tail')}</span>
          <div className="sync-bar">
            <span style={{ width: '100%' }} />
          </div>
        </div>
      ) : (
        <ProgressPanel phase={phase} report={props.syncProgress} estimate={estimate} />
      )}
    </Card>
  );
}
