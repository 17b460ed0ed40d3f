// The feedback form of the about tab: a kind, a message, up to five files (chosen, dropped or
// pasted) and the answer of the service.
import { formatBytes } from '@base/bytes';
import { Alert, Button, Card, cx, Icon, SegmentedControl, useLocale, useTranslate } from '@ui/index';
import { type ClipboardEvent, type DragEvent, useRef, useState } from 'react';
import {
  FEEDBACK_FILE_TYPES,
  FEEDBACK_MAX_FILES,
  FEEDBACK_MAX_LENGTH,
  FEEDBACK_MIN_LENGTH,
  type FeedbackError,
} from './constants';
import {
  addFeedbackFiles,
  canSendFeedback,
  type FeedbackResult,
  type FeedbackSubmission,
  type FeedbackType,
  pastedFileName,
} from './feedback';
import './updates.css';

export interface FeedbackFormProps {
  appVersion?: string;
  deviceInfo: string;
  platform: string;
  locale?: string;
  onSubmit: (submission: FeedbackSubmission) => Promise<FeedbackResult>;
}

const TYPES: readonly { value: FeedbackType; icon: 'bulb' | 'wrench' | 'help' }[] = [
  { value: 'idea', icon: 'bulb' },
  { value: 'bug', icon: 'wrench' },
  { value: 'question', icon: 'help' },
];

const errorParams = { min: FEEDBACK_MIN_LENGTH, max: FEEDBACK_MAX_FILES };
function errorText(t: ReturnType<typeof useTranslate>, code: FeedbackError): string {
  const max = code === 'message_too_long' ? FEEDBACK_MAX_LENGTH : FEEDBACK_MAX_FILES;
  return t(`settings.feedback.error.${code}`, { ...errorParams, max });
}

export function FeedbackForm(p: FeedbackFormProps) {
  const t = useTranslate();
  const { locale } = useLocale();
  const [type, setType] = useState<FeedbackType>('bug');
  const [message, setMessage] = useState('');
  const [files, setFiles] = useState<File[]>([]);
  const [localError, setLocalError] = useState<FeedbackError | null>(null);
  const [serverError, setServerError] = useState<FeedbackError | null>(null);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [dragging, setDragging] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);

  const add = (incoming: readonly File[]) => {
    if (!incoming.length) return;
    setLocalError(null);
    setFiles((current) => {
      const next = addFeedbackFiles(current, incoming);
      setLocalError(next.error);
      return next.files;
    });
  };
  const onPaste = (e: ClipboardEvent) => {
    const now = new Date();
    const images = Array.from(e.clipboardData?.items ?? [])
      .filter((item) => item.kind === 'file' && item.type.startsWith('image/'))
      .map((item) => item.getAsFile())
      .filter((f): f is File => f !== null)
      .map((f) => new File([f], pastedFileName(f.type, now), { type: f.type }));
    if (!images.length) return;
    e.preventDefault();
    add(images);
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    add(Array.from(e.dataTransfer?.files ?? []));
  };
  const clear = () => {
    setType('bug');
    setMessage('');
    setFiles([]);
    setLocalError(null);
    setServerError(null);
    setSent(false);
  };
  const send = async () => {
    setLocalError(null);
    setServerError(null);
    setSending(true);
    try {
      const result = await p.onSubmit({
        type,
        message: message.trim(),
        files,
        attachDevice: true,
        platform: p.platform,
        appVersion: p.appVersion,
        os: p.deviceInfo,
        locale: p.locale,
      });
      if (result.ok) setSent(true);
      else setServerError(result.error);
    } catch {
      setServerError('unknown');
    } finally {
      setSending(false);
    }
  };

  if (sent) {
    return (
      <Card className="st-stack" data-testid="feedback-form">
        <h2 className="t-h3 st-card-title">{t('settings.feedback.title')}</h2>
        <Alert tone="pos">{t('settings.feedback.success')}</Alert>
        <div>
          <Button variant="secondary" onClick={clear} data-testid="feedback-more">
            {t('settings.feedback.writeMore')}
          </Button>
        </div>
      </Card>
    );
  }

  const over = message.length > FEEDBACK_MAX_LENGTH;
  const full = files.length >= FEEDBACK_MAX_FILES;
  const error = serverError ?? localError;
  return (
    <Card className="st-stack" data-testid="feedback-form">
      <h2 className="t-h3 st-card-title">{t('settings.feedback.title')}</h2>
      <p className="t-small st-muted">{t('settings.feedback.intro')}</p>
      {error ? (
        <Alert tone="neg">
          <span data-testid="feedback-error" data-code={error}>
            {errorText(t, error)}
          </span>
        </Alert>
      ) : null}
      <div className="st-stack st-stack--tight">
        <span className="t-label">{t('settings.feedback.typeLabel')}</span>
        <SegmentedControl
          aria-label={t('settings.feedback.typeLabel')}
          value={type}
          onChange={setType}
          options={TYPES.map((x) => ({
            value: x.value,
            label: (
              <span className="fb-type" data-testid={`feedback-type-${x.value}`}>
                <Icon name={x.icon} size={14} />
                {t(`settings.feedback.type.${x.value}`)}
              </span>
            ),
          }))}
        />
      </div>
      <label className="field">
        <span className="fb-label">
          <span className="t-label field__label">{t('settings.feedback.messageLabel')}</span>
          <span className={cx('t-small t-num st-muted', over && 'fb-over')} data-testid="feedback-counter">
            {message.length} / {FEEDBACK_MAX_LENGTH}
          </span>
        </span>
        <textarea
          className="s-textarea"
          rows={7}
          value={message}
          placeholder={t(`settings.feedback.placeholder.${type}`)}
          onChange={(e) => setMessage(e.target.value)}
          onPaste={onPaste}
          data-testid="feedback-message"
        />
      </label>
      <div className="st-stack st-stack--tight">
        <span className="fb-label">
          <span className="t-label">{t('settings.feedback.filesLabel')}</span>
          <span className="t-small st-muted">
            {t('settings.feedback.filesHint', { max: FEEDBACK_MAX_FILES })}
          </span>
        </span>
        {/* biome-ignore lint/a11y/useSemanticElements: a drop and paste target that also opens the chooser */}
        <div
          role="button"
          tabIndex={sending || full ? -1 : 0}
          aria-disabled={sending || full}
          className={cx('fb-drop', dragging && 'is-over')}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
          onPaste={onPaste}
          onClick={() => !sending && !full && chooser.current?.click()}
          onKeyDown={(e) => {
            if ((e.key === 'Enter' || e.key === ' ') && !sending && !full) {
              e.preventDefault();
              chooser.current?.click();
            }
          }}
          data-testid="feedback-drop"
        >
          <Icon name="camera" size={22} />
          <span className="t-body">{t('settings.feedback.dropzone.title')}</span>
          <span className="t-small st-muted">
            {t('settings.feedback.dropzone.hint')}
            <br />
            {t('settings.feedback.dropzone.paste')}
          </span>
        </div>
        <div>
          <Button
            variant="secondary"
            size="sm"
            icon="paperclip"
            disabled={sending || full}
            onClick={() => chooser.current?.click()}
          >
            {t('settings.feedback.choose')}
          </Button>
          <input
            ref={chooser}
            type="file"
            multiple
            hidden
            accept={FEEDBACK_FILE_TYPES.join(',')}
            onChange={(e) => {
              add(Array.from(e.target.files ?? []));
              e.target.value = '';
            }}
            data-testid="feedback-input"
          />
        </div>
        {files.length ? (
          <ul className="fb-files" data-testid="feedback-files">
            {files.map((f) => (
              <li key={`${f.name}:${f.size}`} className="fb-file">
                <Icon name="paperclip" size={14} />
                <span className="st-ellipsis">{f.name}</span>
                <span className="t-small st-muted t-num">{formatBytes(f.size, locale)}</span>
                <button
                  type="button"
                  className="s-icon-btn"
                  aria-label={t('settings.feedback.fileRemove', { name: f.name })}
                  disabled={sending}
                  onClick={() => setFiles((list) => list.filter((x) => x !== f))}
                >
                  <Icon name="x" size={14} />
                </button>
              </li>
            ))}
          </ul>
        ) : null}
      </div>
      <input
        className="fb-trap"
        type="text"
        name="company"
        tabIndex={-1}
        aria-hidden="true"
        autoComplete="off"
      />
      <div className="up-actions">
        <Button variant="ghost" disabled={sending} onClick={clear}>
          {t('settings.feedback.reset')}
        </Button>
        <Button
          icon="send"
          loading={sending}
          loadingLabel={t('settings.feedback.sending')}
          disabled={sending || !canSendFeedback(message, files)}
          onClick={() => void send()}
          data-testid="feedback-send"
        >
          {t('settings.feedback.send')}
        </Button>
      </div>
    </Card>
  );
}
