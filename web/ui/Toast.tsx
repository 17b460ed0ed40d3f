import './kit.css';
import {
  createContext,
  type ReactNode,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { cx } from './layers';

export type ToastTone = 'neutral' | 'pos' | 'neg';
export interface ToastOptions {
  tone?: ToastTone;
  durationMs?: number;
}
export interface ToastApi {
  show(text: string, options?: ToastOptions): void;
}

const ToastContext = createContext<ToastApi>({ show: () => {} });

interface Current {
  id: number;
  text: string;
  tone: ToastTone;
  durationMs: number;
}

/** One toast at a time: a new one replaces it and restarts the timer. */
export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toast, setToast] = useState<Current | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const seq = useRef(0);

  const show = useCallback((text: string, options?: ToastOptions) => {
    const durationMs = options?.durationMs ?? 3000;
    if (timer.current) clearTimeout(timer.current);
    seq.current += 1;
    setToast({ id: seq.current, text, tone: options?.tone ?? 'neutral', durationMs });
    timer.current = setTimeout(() => {
      timer.current = null;
      setToast(null);
    }, durationMs);
  }, []);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const api = useMemo(() => ({ show }), [show]);
  return (
    <ToastContext.Provider value={api}>
      {children}
      {toast ? (
        <Toast key={toast.id} text={toast.text} tone={toast.tone} durationMs={toast.durationMs} />
      ) : null}
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  return useContext(ToastContext);
}

export function Toast({
  text,
  tone = 'neutral',
  durationMs = 3000,
}: {
  text: string;
  tone?: ToastTone;
  durationMs?: number;
}) {
  return (
    <div
      role="status"
      aria-live="polite"
      className={cx('s-toast', `s-toast--${tone}`)}
      style={{ animationDuration: `${durationMs}ms` }}
    >
      {text}
    </div>
  );
}
