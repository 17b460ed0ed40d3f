// The full-window card shown when the application cannot run: a crashed view tree, or a store
// that cannot be opened.
import { Icon } from '@ui/app-icons';
import { Button } from '@ui/button';

export const FATAL_DEFAULT_RETRY_LABEL = 'Попробовать ещё раз';

export interface UpdateAction {
  label: string;
  enabled: boolean;
  busy: boolean;
  onUpdate: () => void;
}

export interface FatalErrorScreenProps {
  eyebrow: string;
  title: string;
  message: string;
  filePath?: string | undefined;
  errorCode?: string | undefined;
  onRetry: () => void;
  retryLabel?: string;
  retrying?: boolean;
  updateAction?: UpdateAction | undefined;
}

export function FatalErrorScreen({
  eyebrow,
  title,
  message,
  filePath,
  errorCode,
  onRetry,
  retryLabel = FATAL_DEFAULT_RETRY_LABEL,
  retrying = false,
  updateAction,
}: FatalErrorScreenProps) {
  const showPath = Boolean(filePath || errorCode);
  return (
    <div className="fatal" role="alert" aria-live="assertive" data-testid="fatal-error">
      <div className="fatal-card">
        <div className="fatal-icon">
          <Icon name="dbBroken" size={24} />
        </div>
        <div className="fatal-eyebrow">{eyebrow}</div>
        <h1 className="fatal-title">{title}</h1>
        <p className="fatal-message">{message}</p>
        {showPath ? (
          <div className="fatal-path">
            <Icon name="folder" size={14} />
            {filePath ? (
              <span className="path" title={filePath}>
                {filePath}
              </span>
            ) : null}
            {errorCode ? (
              <>
                {filePath ? <span aria-hidden="true">·</span> : null}
                <span className="fatal-code">{errorCode}</span>
              </>
            ) : null}
          </div>
        ) : null}
        <div className="fatal-actions">
          {updateAction ? (
            <Button
              variant="primary"
              icon="download"
              disabled={!updateAction.enabled}
              loading={updateAction.busy}
              loadingLabel={updateAction.label}
              onClick={updateAction.onUpdate}
            >
              {updateAction.label}
            </Button>
          ) : null}
          <Button
            variant={updateAction ? 'secondary' : 'primary'}
            icon="refresh"
            loading={retrying}
            loadingLabel={retryLabel}
            onClick={onRetry}
          >
            {retryLabel}
          </Button>
        </div>
      </div>
    </div>
  );
}
