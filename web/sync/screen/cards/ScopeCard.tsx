// The books that sync, and what a paused one asks: a sign-in, a restore's choice, leaving, republishing.
import { Alert, Button, Card, Icon, Modal, Switch, useTranslate } from '@ui/index';
import { useState } from 'react';
import type { SyncBookRow, SyncScreenProps } from '../sync-screen-props';
import type { HeldChangesView } from '../sync-view';
import { useStamp } from './use-stamp';

export function ScopeCard(props: SyncScreenProps) {
  const t = useTranslate();
  const stamp = useStamp();
  const [dialog, setDialog] = useState<SyncBookRow | null>(null);
  const [leaving, setLeaving] = useState<SyncBookRow | null>(null);
  const [republish, setRepublish] = useState<{ book: SyncBookRow; held: HeldChangesView | null } | null>(
    null,
  );
  const rows = props.books?.filter((b) => !b.bootstrapping) ?? null;
  const onRepublish = props.onRepublishBook;
  return (
    <Card className="sync-card" data-testid="sync-scope">
      <span className="t-h4">{t('sync.scope.title')}</span>
      {rows === null || props.discoveryActive ? (
        <>
          <span className="sync-skeleton" />
          <span className="sync-skeleton" />
          <span className="sync-skeleton" />
        </>
      ) : rows.length === 0 ? (
        <span className="t-body sync-muted">{t('sync.scope.empty')}</span>
      ) : (
        rows.map((b) => (
          <div key={b.id} className="sync-book" data-book={b.id}>
            <div className="sync-row">
              <Icon name={b.kind === 'business' ? 'wallet' : 'home'} size={18} />
              <span className="t-body sync-grow">{b.name}</span>
              <Switch
                checked={b.syncEnabled}
                disabled={
                  b.syncState === 'paused_cloud_access_lost' ||
                  (b.shared === true && (b.syncEnabled || b.syncState === 'paused_after_restore'))
                }
                aria-label={b.name}
                onChange={(on) => {
                  if (on && b.syncState === 'paused_after_restore') setDialog(b);
                  else void props.onToggleBookSync(b.id, on);
                }}
              />
            </div>
            {b.shared && b.syncEnabled ? (
              <span className="t-small sync-muted" data-testid="sync-shared">
                {t('sync.scope.shared')}
              </span>
            ) : null}
            {b.syncState === 'paused_cloud_access_lost' &&
            b.lastSyncedCloudEmail !== null &&
            b.lastSyncedCloudEmail === props.cloudUserEmail ? (
              // The account that synced it is signed in: it left the book, or was taken off it.
              <Alert tone="warn">
                <span data-testid="sync-left">{t('sync.leave.left', { email: b.lastSyncedCloudEmail })}</span>
                {b.unsentKept ? (
                  <p className="t-small" data-testid="sync-left-unsent">
                    {t('sync.leave.left.unsent', { count: b.unsentKept })}
                  </p>
                ) : null}
                <div className="sync-actions">
                  <Button
                    size="sm"
                    variant="secondary"
                    onClick={() => void props.onToggleBookSync(b.id, false)}
                  >
                    {t('sync.account-mismatch.action.disconnect')}
                  </Button>
                </div>
              </Alert>
            ) : b.syncState === 'paused_cloud_access_lost' ? (
              <Alert tone="warn">
                {b.lastSyncedCloudEmail
                  ? t('sync.account-mismatch.with-email', { email: b.lastSyncedCloudEmail })
                  : t('sync.account-mismatch.no-email')}
                <div className="sync-actions">
                  <Button size="sm" onClick={() => props.onLoginAsOwner(b.id, b.lastSyncedCloudEmail)}>
                    {b.lastSyncedCloudEmail
                      ? t('sync.account-mismatch.login-as', { email: b.lastSyncedCloudEmail })
                      : t('sync.account-mismatch.login-other')}
                  </Button>
                  <Button
                    size="sm"
                    variant="secondary"
                    onClick={() => void props.onToggleBookSync(b.id, false)}
                  >
                    {t('sync.account-mismatch.action.disconnect')}
                  </Button>
                </div>
              </Alert>
            ) : null}
            {b.syncState === 'paused_after_restore' ? (
              <Alert tone="warn">
                {b.restoredFromSnapshotAt
                  ? t('sync.restore.banner.with-date', { date: stamp(b.restoredFromSnapshotAt) })
                  : t('sync.restore.banner.without-date')}
                {b.shared ? (
                  <>
                    <p className="t-small" data-testid="sync-restore-shared">
                      {t('sync.restore.shared.body')}
                    </p>
                    <div className="sync-actions">
                      {onRepublish && b.isFamilyOwner ? (
                        <Button
                          size="sm"
                          variant="secondary"
                          data-testid="sync-republish"
                          disabled={props.syncing}
                          onClick={() => setRepublish({ book: b, held: null })}
                        >
                          {t('sync.republish.action')}
                        </Button>
                      ) : null}
                      {props.onTakeBookBack ? (
                        <Button
                          size="sm"
                          variant="secondary"
                          data-testid="sync-take-back"
                          disabled={props.syncing}
                          onClick={() => void props.onTakeBookBack?.(b.id)}
                        >
                          {t('sync.restore.shared.take-back')}
                        </Button>
                      ) : null}
                    </div>
                  </>
                ) : null}
              </Alert>
            ) : null}
            {props.onLeaveSharedBook && b.shared && b.syncEnabled && !b.isFamilyOwner ? (
              <div className="sync-actions">
                <Button
                  size="sm"
                  variant="secondary"
                  data-testid="sync-leave"
                  disabled={props.syncing}
                  onClick={() => setLeaving(b)}
                >
                  {t('sync.leave.action')}
                </Button>
              </div>
            ) : null}
            {onRepublish && b.isFamilyOwner && b.syncEnabled ? (
              <div className="sync-actions">
                <Button
                  size="sm"
                  variant="secondary"
                  data-testid="sync-republish"
                  disabled={props.syncing}
                  onClick={() => setRepublish({ book: b, held: null })}
                >
                  {t('sync.republish.action')}
                </Button>
              </div>
            ) : null}
          </div>
        ))
      )}
      {dialog ? (
        <Modal
          tone="destructive"
          title={t('sync.restore.confirm.title.push')}
          onClose={() => setDialog(null)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setDialog(null)}>
                {t('sync.restore.action.cancel')}
              </Button>
              <Button
                variant="destructive"
                data-testid="sync-overwrite"
                onClick={() => {
                  const book = dialog;
                  setDialog(null);
                  void props.onToggleBookSync(book.id, true, { restoreMode: 'overwrite' });
                }}
              >
                {t('sync.restore.action.push')}
              </Button>
            </>
          }
        >
          <div className="sync-dialog">
            <p className="t-body">
              {dialog.restoredFromSnapshotAt
                ? t('sync.restore.confirm.body.with-date', {
                    bookName: dialog.name,
                    date: stamp(dialog.restoredFromSnapshotAt),
                  })
                : t('sync.restore.confirm.body.without-date', { bookName: dialog.name })}
            </p>
            <p className="t-body">{t('sync.restore.confirm.body.single-user')}</p>
          </div>
        </Modal>
      ) : null}
      {leaving ? (
        <Modal
          tone="destructive"
          title={t('sync.leave.confirm.title', { bookName: leaving.name })}
          onClose={() => setLeaving(null)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setLeaving(null)}>
                {t('sync.restore.action.cancel')}
              </Button>
              <Button
                variant="destructive"
                data-testid="sync-leave-confirm"
                onClick={() => {
                  const book = leaving;
                  setLeaving(null);
                  void props.onLeaveSharedBook?.(book.id);
                }}
              >
                {t('sync.leave.confirm.action')}
              </Button>
            </>
          }
        >
          <div className="sync-dialog">
            <p className="t-body">{t('sync.leave.confirm.body')}</p>
            <p className="t-body" data-testid="sync-leave-other-devices">
              {props.cloudUserEmail
                ? t('sync.leave.confirm.other-devices', { email: props.cloudUserEmail })
                : t('sync.leave.confirm.other-devices.no-email')}
            </p>
          </div>
        </Modal>
      ) : null}
      {republish && onRepublish ? (
        <Modal
          tone="destructive"
          title={t('sync.republish.confirm.title')}
          onClose={() => setRepublish(null)}
          footer={
            <>
              <Button variant="secondary" onClick={() => setRepublish(null)}>
                {t('sync.restore.action.cancel')}
              </Button>
              <Button
                variant="destructive"
                data-testid="sync-republish-confirm"
                onClick={() => {
                  const { book, held } = republish;
                  setRepublish(null);
                  // What the read before the write finds held comes back for a confirm of its own.
                  void onRepublish(book.id, { consentedHeld: held?.waiting ?? 0 }).then((answer) => {
                    if (answer?.held) setRepublish({ book, held: answer.held });
                  });
                }}
              >
                {republish.held
                  ? t('sync.republish.action.confirm-held')
                  : t('sync.republish.action.confirm')}
              </Button>
            </>
          }
        >
          <div className="sync-dialog">
            <p className="t-body">{t('sync.republish.confirm.body', { bookName: republish.book.name })}</p>
            {republish.held ? (
              <div data-testid="sync-republish-held">
                <p className="t-body">
                  {t('sync.republish.confirm.held', { count: republish.held.waiting })}
                </p>
                <ul className="sync-held-people">
                  {republish.held.people.map((p) => (
                    <li key={p.name}>
                      {t('sync.republish.confirm.held.person', {
                        name: p.name || t('sync.status.waiting.unknown'),
                        changes: t('sync.status.changes', { count: p.envelopes }),
                      })}
                    </li>
                  ))}
                </ul>
              </div>
            ) : null}
            <p className="t-body sync-muted">{t('sync.republish.confirm.hint')}</p>
          </div>
        </Modal>
      ) : null}
    </Card>
  );
}
