// The keys that wait for the owner: on her device a row per waiting key with its member and short
// fingerprint and a button that confirms it; on a device whose key waits, its own fingerprint to
// read out to her. A key she has not confirmed binds nothing.
import { Alert, Badge, Button, Card, useNamespace, useTranslate } from '@ui/index';
import { useState } from 'react';
import type { KeyConfirmView, WaitingKeyRow } from '../key-confirm';

export interface KeyConfirmCardProps {
  view: KeyConfirmView | null | undefined;
  onConfirm?: (row: WaitingKeyRow) => Promise<void>;
  humanize: (error: unknown, action: string) => string;
}

export function KeyConfirmCard({ view, onConfirm, humanize }: KeyConfirmCardProps) {
  useNamespace('sync');
  const t = useTranslate();
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (!view || (view.waiting.length === 0 && !view.own)) return null;
  const confirm = async (row: WaitingKeyRow) => {
    if (!onConfirm) return;
    setBusy(`${row.member}:${row.key}`);
    setError(null);
    try {
      await onConfirm(row);
    } catch (e) {
      setError(humanize(e, t('sync.keys.action.confirm')));
    } finally {
      setBusy(null);
    }
  };
  return (
    <Card className="sync-card" data-testid="sync-keys">
      <span className="t-h4">{t('sync.keys.title')}</span>
      {view.own ? (
        <Alert tone="warn">
          <p data-testid="sync-keys-own">{t('sync.keys.own')}</p>
          <p>
            {t('sync.keys.own.fingerprint')} <code className="sync-key-fp">{view.own.fingerprint}</code>
          </p>
        </Alert>
      ) : null}
      {view.waiting.length > 0 ? (
        <>
          <span className="t-small sync-muted">{t('sync.keys.waiting')}</span>
          {error ? <Alert tone="neg">{error}</Alert> : null}
          {view.waiting.map((row) => (
            <div key={`${row.member}:${row.key}`} className="sync-device" data-testid="sync-key-row">
              <div className="sync-card-title">
                <span className="t-body">{row.name}</span>
                <span className="t-small sync-muted">
                  {t('sync.keys.fingerprint')} <code className="sync-key-fp">{row.fingerprint}</code>
                </span>
              </div>
              {row.confirmed ? (
                <Badge tone="brand">{t('sync.keys.confirmed')}</Badge>
              ) : (
                <Button
                  size="sm"
                  variant="secondary"
                  disabled={busy !== null || !onConfirm}
                  onClick={() => void confirm(row)}
                >
                  {t('sync.keys.action.confirm')}
                </Button>
              )}
            </div>
          ))}
        </>
      ) : null}
    </Card>
  );
}
