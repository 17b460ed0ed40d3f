// Replaces a view tree that failed to render by the fatal card, and reports the crash to the
// host log. Failures of handlers are not caught here: their handlers banner them.
import { logToNative } from '@data/store';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { FatalErrorScreen } from './FatalErrorScreen';

export const PRODUCT_SITE_URL = 'https://quorva.app';
export const CRASH_TEXT = {
  eyebrow: 'Критическая ошибка',
  title: 'Что-то пошло не так',
  message: `Приложение столкнулось с неожиданной ошибкой и не смогло отобразить экран. Ваши данные на месте — перезапустите квор.ва. Если ошибка повторяется после обновления, переустановите приложение с ${PRODUCT_SITE_URL}.`,
  retry: 'Перезапустить',
} as const;
export const CRASH_LOG_LIMIT = 2000;

/** The host-log line of a render crash: name, message, then the stack, cut to 2,000 characters. */
export function crashLogLine(error: unknown): string {
  const e = error instanceof Error ? error : new Error(String(error));
  const detail = e.stack || e.message;
  return `[ui] render crash: ${e.name}: ${e.message}\n${detail}`.slice(0, CRASH_LOG_LIMIT);
}

export function reportRenderCrash(
  error: unknown,
  componentStack: string | null | undefined,
  send: (line: string) => Promise<void> = (line) => logToNative('error', line),
): void {
  console.error('[AppErrorBoundary] render crash', error, componentStack);
  send(crashLogLine(error)).catch(() => {});
}

interface State {
  error: unknown;
}

export class AppErrorBoundary extends Component<{ children?: ReactNode; onRetry?: () => void }, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? new Error('render crash') };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    reportRenderCrash(error, info.componentStack);
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const name = error instanceof Error && error.name ? error.name : 'Error';
    return (
      <FatalErrorScreen
        eyebrow={CRASH_TEXT.eyebrow}
        title={CRASH_TEXT.title}
        message={CRASH_TEXT.message}
        errorCode={name}
        retryLabel={CRASH_TEXT.retry}
        onRetry={this.props.onRetry ?? (() => window.location.reload())}
      />
    );
  }
}
