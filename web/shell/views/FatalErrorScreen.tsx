// The full-window card shown when the application cannot run: a crashed view tree, or a store
// that cannot be opened.
import { ShellIcon } from './ShellIcon';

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
          <ShellIcon name="dbBroken" size={24} />
        </div>
        <div className="fatal-eyebrow">{eyebrow}</div>
        <h1 className="fatal-title">{title}</h1>
        <p className="fatal-message">{message}</p>
        {showPath ? (
          <div className="fatal-path">
            <ShellIcon name="folder" size={14} />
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
            <button
              type="button"
              className="shell-btn primary"
              disabled={!updateAction.enabled}
              aria-busy={updateAction.busy}
              onClick={updateAction.onUpdate}
            >
              <ShellIcon name="download" size={16} />
              {updateAction.label}
            </button>
          ) : null}
          <button
            type="button"
            className={updateAction ? 'shell-btn' : 'shell-btn primary'}
            aria-busy={retrying}
            disabled={retrying}
            onClick={onRetry}
          >
            <ShellIcon name="refresh" size={16} />
            {retryLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
