// The operation's attachments: the list, adding by picker or drop, and the size limit.
import { formatBytes } from '@base/bytes';
import { Alert, Button, cx, Icon, useLocale, useTranslate } from '@ui/index';
import { type DragEvent, useState } from 'react';

export const MAX_ATTACHMENT_BYTES = 25 * 1024 * 1024;
const ATTACH_KINDS: readonly string[] = ['image', 'pdf'];

export interface AttachmentItem {
  id: string;
  kind: string;
  displayName: string;
  byteSize: number;
  availableLocally: boolean;
}

export interface AttachmentsPickerProps {
  items: readonly AttachmentItem[];
  onPick: () => void;
  onRemove: (id: string) => void;
  onPreview?: (id: string) => void;
  onDropFiles?: (files: File[]) => void;
  busy?: boolean;
  byteLimit?: number;
  localOnlyHint?: string;
  error?: string | null;
  onErrorDismiss?: () => void;
}

export function AttachmentsPicker({
  items,
  onPick,
  onRemove,
  onPreview,
  onDropFiles,
  busy,
  byteLimit = MAX_ATTACHMENT_BYTES,
  localOnlyHint,
  error,
  onErrorDismiss,
}: AttachmentsPickerProps) {
  const { locale } = useLocale();
  const t = useTranslate();
  const [hover, setHover] = useState(false);
  const used = items.reduce((s, it) => s + it.byteSize, 0);
  const over = used > byteLimit;
  const dropping = !!onDropFiles && !over && !busy;
  const hasFiles = (e: DragEvent) => [...(e.dataTransfer?.types ?? [])].includes('Files');
  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: a drop zone for files
    <div
      className={cx('tx-attach', hover && 'is-drop')}
      data-testid="attachments"
      onDragOver={(e) => {
        if (!dropping || !hasFiles(e)) return;
        e.preventDefault();
        setHover(true);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setHover(false);
      }}
      onDrop={(e) => {
        if (!dropping) return;
        e.preventDefault();
        setHover(false);
        onDropFiles?.([...e.dataTransfer.files]);
      }}
    >
      {error ? (
        <Alert tone="neg" onClose={onErrorDismiss}>
          {error}
        </Alert>
      ) : null}
      <div className="t-label">
        {items.length > 0
          ? `${t('tx-drawer.attach.header')} · ${items.length}`
          : t('tx-drawer.attach.header')}
      </div>
      {items.map((it) => (
        <div key={it.id} className="tx-attach__row" data-testid="attachment-row">
          <Icon name={it.kind === 'image' ? 'image' : 'file'} size={16} />
          <span className="tx-attach__name">{it.displayName}</span>
          <span className="t-small">
            {t(
              ATTACH_KINDS.includes(it.kind)
                ? `tx-drawer.attach.kind.${it.kind}`
                : 'tx-drawer.attach.kind.other',
            )}{' '}
            · {formatBytes(it.byteSize, locale)}
            {it.availableLocally ? '' : ` · ${t('tx-drawer.attach.notLocal')}`}
          </span>
          <Button
            size="sm"
            variant="ghost"
            disabled={!it.availableLocally || !onPreview || busy}
            onClick={() => onPreview?.(it.id)}
          >
            {t('tx-drawer.attach.open')}
          </Button>
          <Button size="sm" variant="ghost" icon="trash" disabled={busy} onClick={() => onRemove(it.id)}>
            {t('tx-drawer.attach.remove')}
          </Button>
        </div>
      ))}
      {hover ? <div className="tx-attach__drop t-small">{t('tx-drawer.attach.drop')}</div> : null}
      <div className="tx-attach__actions">
        <Button
          size="sm"
          variant="secondary"
          icon="paperclip"
          disabled={over}
          loading={busy}
          onClick={onPick}
          data-testid="attach-pick"
        >
          {t('tx-drawer.attach.attach')}
        </Button>
        {over ? (
          <span className="t-small tx-attach__over">
            {t('tx-drawer.attach.overLimit', { limit: formatBytes(byteLimit, locale) })}
          </span>
        ) : null}
      </div>
      <div className="t-small tx-attach__hint">{localOnlyHint ?? t('tx-drawer.attach.localOnly')}</div>
    </div>
  );
}
