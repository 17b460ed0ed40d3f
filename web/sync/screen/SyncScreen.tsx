// The sync screen: connect the cloud account, watch the passes, choose the books that sync, see
// the account's devices and settle a book's paused states. It forwards actions; the root syncs.
import { Alert, Button, ScreenHeader, useNamespace, useTranslate } from '@ui/index';
import { BenefitsCard } from './cards/BenefitsCard';
import { DevicesCard } from './cards/DevicesCard';
import { KeyConfirmCard } from './cards/KeyConfirmCard';
import { LoginCard } from './cards/LoginCard';
import { PrivacyCard } from './cards/PrivacyCard';
import { ScopeCard } from './cards/ScopeCard';
import { StatusCard } from './cards/StatusCard';
import type { SyncScreenProps } from './sync-screen-props';
import { compactError } from './sync-view';
import './sync-screen.css';

export type { CloudAuthActions, RestoreSyncMode, SyncBookRow, SyncScreenProps } from './sync-screen-props';

export function SyncScreen(props: SyncScreenProps) {
  useNamespace('sync');
  const t = useTranslate();
  const brand = t('cloud.brand');
  const connected = props.provider === 'quorva-cloud';
  return (
    <section className="sync-screen" data-testid="sync-screen">
      <ScreenHeader title={t('sync.screen.title')} subtitle={t('sync.screen.subtitle', { brand })} />
      {connected && props.failedPullCount > 0 && !props.discoveryActive ? (
        <Alert
          tone="warn"
          actions={
            <Button size="sm" variant="secondary" onClick={props.onRetryFailedPulls}>
              {t('sync.boot.retry')}
            </Button>
          }
        >
          {t('sync.boot.failed', { count: props.failedPullCount })}{' '}
          {props.failedPullFirstError ? (
            <span title={props.failedPullFirstError}>{compactError(props.failedPullFirstError)}</span>
          ) : null}
        </Alert>
      ) : null}
      <div className="sync-columns">
        <div className="sync-col">{connected ? <StatusCard {...props} /> : <LoginCard {...props} />}</div>
        <div className="sync-col">
          {connected ? (
            <>
              <KeyConfirmCard
                view={props.keyConfirm}
                onConfirm={props.onConfirmKey}
                humanize={props.humanize}
              />
              {props.listDevices && props.revokeDevice ? <DevicesCard {...props} /> : null}
              <ScopeCard {...props} />
            </>
          ) : (
            <>
              <PrivacyCard />
              <BenefitsCard />
            </>
          )}
        </div>
      </div>
    </section>
  );
}
