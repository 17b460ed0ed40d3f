// Between passes: the last pass, what the open book holds back or had refused, and the actions.
import { Alert, Button, cx, useTranslate } from '@ui/index';
import { useState } from 'react';
import type { SyncScreenProps } from '../sync-screen-props';

/** A clock-ahead wait past this is no clock a little fast: sitting it out is no remedy. */
const FAR_WAIT_MS = 30 * 24 * 3_600_000;

export function IdlePanel(props: SyncScreenProps & { stamp: (ms: number) => string }) {
  const t = useTranslate();
  const owner = Boolean(
    props.onRepublishBook &&
      props.books?.some((b) => b.id === props.bookId && b.isFamilyOwner && b.syncEnabled),
  );
  const now = (props.now ?? Date.now)();
  const far = props.heldChanges?.people
    .filter((p) => p.reason === 'clock-ahead' && p.until !== null && p.until - now > FAR_WAIT_MS)
    .map((p) => p.until as number)
    .sort((a, b) => b - a)[0];
  const [busy, setBusy] = useState<'sync' | 'disconnect' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const confirm = props.confirm ?? ((text: string) => window.confirm(text));
  const name = props.bookName.trim();
  // A refused pull says why itself: the pass's own error beside it would say the same twice.
  const status =
    props.lastSyncError && !props.pullError
      ? t('sync.status.last-error', { message: props.lastSyncError })
      : props.lastSyncAt
        ? [name, props.stamp(props.lastSyncAt)].filter(Boolean).join(' · ')
        : null;
  const act = async (kind: 'sync' | 'disconnect', action: string, fn: () => Promise<unknown>) => {
    setBusy(kind);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(props.humanize(e, action));
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="sync-panel">
      {status ? (
        <p
          className={cx('t-small', props.lastSyncError && !props.pullError ? 'sync-neg' : 'sync-muted')}
          data-testid="sync-last"
        >
          {status}
        </p>
      ) : null}
      {props.pullError ? (
        <div data-testid="sync-pull-refused">
          <Alert tone="warn">
            <p>{t('sync.status.pull-refused', { message: props.pullError })}</p>
            <p>{t(owner ? 'sync.status.pull-refused.republish' : 'sync.status.pull-refused.ask-owner')}</p>
          </Alert>
        </div>
      ) : null}
      {props.deadLetterCount > 0 ? (
        <Alert tone="warn">{t('sync.status.dead-letter', { count: props.deadLetterCount })}</Alert>
      ) : null}
      {props.refusedChanges ? (
        <div data-testid="sync-refused">
          <Alert tone="warn">
            <p>
              {t('sync.status.refused', {
                changes: t('sync.status.changes', { count: props.refusedChanges.changes }),
              })}
            </p>
            <p>{t(`sync.status.refused.${props.refusedChanges.reason}`)}</p>
          </Alert>
        </div>
      ) : null}
      {props.renewedWriter ? (
        <p className="t-small sync-muted" data-testid="sync-renewed">
          {props.renewedWriter.changes > 0
            ? t('sync.status.renewed.again', {
                date: props.stamp(props.renewedWriter.at),
                changes: t('sync.status.changes', { count: props.renewedWriter.changes }),
              })
            : t('sync.status.renewed', { date: props.stamp(props.renewedWriter.at) })}
        </p>
      ) : null}
      {props.heldChanges ? (
        <div data-testid="sync-held">
          <Alert tone="warn">
            <p>
              {t('sync.status.waiting', {
                changes: t('sync.status.changes', { count: props.heldChanges.waiting }),
              })}
            </p>
            <ul className="sync-held-people">
              {props.heldChanges.people.map((p) => (
                <li key={p.name} data-held-reason={p.reason}>
                  {t(`sync.status.waiting.${p.reason}`, {
                    name: p.name,
                    changes: t('sync.status.changes', { count: p.envelopes }),
                    date: p.until === null ? '' : props.stamp(p.until),
                  })}
                </li>
              ))}
            </ul>
            {far !== undefined ? (
              <p data-testid="sync-held-far">
                {t(owner ? 'sync.status.waiting.far.republish' : 'sync.status.waiting.far.ask-owner', {
                  date: props.stamp(far),
                })}
              </p>
            ) : null}
          </Alert>
        </div>
      ) : null}
      {error ? <Alert tone="neg">{error}</Alert> : null}
      <div className="sync-actions">
        <Button
          disabled={busy !== null || props.syncing}
          onClick={() => void act('sync', t('error.action.sync'), props.onSyncNow)}
          data-testid="sync-now"
        >
          {busy === 'sync' || props.syncing ? t('sync.action.sync-now.loading') : t('sync.action.sync-now')}
        </Button>
        <Button
          variant="secondary"
          disabled={busy !== null}
          onClick={() => {
            if (confirm(t('sync.action.disconnect.confirm'))) {
              void act('disconnect', t('sync.error.action.disconnect'), props.onDisconnect);
            }
          }}
        >
          {t('sync.action.disconnect')}
        </Button>
      </div>
    </div>
  );
}
