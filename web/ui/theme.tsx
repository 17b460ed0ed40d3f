import { Moon, Sun } from 'lucide';
import {
  type CSSProperties,
  createContext,
  type ReactNode,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
} from 'react';
import { useTranslate } from './i18n/react';
import { nodeToPaths } from './icons/nodePaths';
import { StrokeSvg } from './icons/StrokeSvg';

export type ThemePref = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

export interface ThemeAdapter {
  load(): Promise<ThemePref | string | null>;
  save(pref: ThemePref): Promise<void>;
  /** Subscribes to the system colour scheme; returns the unsubscribe operation. */
  watchSystem(cb: (scheme: ResolvedTheme) => void): () => void;
  getSystem(): ResolvedTheme;
  /** The preference known without waiting (a local mirror), so the first render keeps the theme the page started in. */
  peek?(): ThemePref | string | null;
}

export interface ThemeContextValue {
  pref: ThemePref;
  resolved: ResolvedTheme;
  setPref(pref: ThemePref): Promise<void>;
}

export const ThemeContext = createContext<ThemeContextValue | null>(null);

export function isThemePref(v: unknown): v is ThemePref {
  return v === 'system' || v === 'light' || v === 'dark';
}

/** Writes the theme to the root element; the whole page recolours through the tokens. */
export function applyTheme(theme: ResolvedTheme): void {
  if (typeof document === 'undefined') return;
  document.documentElement.setAttribute('data-theme', theme);
}

export function ThemeProvider({ adapter, children }: { adapter: ThemeAdapter; children?: ReactNode }) {
  const [system, setSystem] = useState<ResolvedTheme>(() => adapter.getSystem());
  const [pref, setPrefState] = useState<ThemePref>(() => {
    const early = adapter.peek?.() ?? null;
    return isThemePref(early) ? early : 'system';
  });
  const resolved: ResolvedTheme = pref === 'system' ? system : pref;

  useEffect(() => {
    let alive = true;
    adapter.load().then(
      (stored) => {
        if (alive && isThemePref(stored)) setPrefState(stored);
      },
      () => {},
    );
    const unsubscribe = adapter.watchSystem((scheme) => {
      if (alive) setSystem(scheme);
    });
    return () => {
      alive = false;
      unsubscribe();
    };
  }, [adapter]);

  useEffect(() => {
    applyTheme(resolved);
  }, [resolved]);

  const setPref = useCallback(
    async (next: ThemePref) => {
      setPrefState(next);
      await adapter.save(next);
    },
    [adapter],
  );

  const value = useMemo(() => ({ pref, resolved, setPref }), [pref, resolved, setPref]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const ctx = useContext(ThemeContext);
  if (!ctx) throw new Error('useTheme() called outside <ThemeProvider>');
  return ctx;
}

const SUN = nodeToPaths(Sun);
const MOON = nodeToPaths(Moon);
/** A dictionary key. */
export const THEME_SWITCH_DEFAULT_LABEL = 'kit.theme.switch';

export interface ThemeSwitchProps {
  className?: string;
  style?: CSSProperties;
  label?: string;
}

export function ThemeSwitch({ className, style, label }: ThemeSwitchProps) {
  const t = useTranslate();
  const ctx = useContext(ThemeContext);
  const dark = ctx
    ? ctx.resolved === 'dark'
    : typeof document !== 'undefined' && document.documentElement.getAttribute('data-theme') === 'dark';
  const onClick = () => {
    // A failed save is the adapter's to report; the chosen theme stays for this page life.
    ctx?.setPref(dark ? 'light' : 'dark').catch(() => {});
  };
  return (
    <button
      type="button"
      role="switch"
      aria-checked={dark}
      aria-label={label ?? t(THEME_SWITCH_DEFAULT_LABEL)}
      title={label ?? t(THEME_SWITCH_DEFAULT_LABEL)}
      className={['theme-switch', dark ? 'is-on' : '', className ?? ''].filter(Boolean).join(' ')}
      style={style}
      onClick={onClick}
    >
      <span className="theme-switch__knob" aria-hidden="true" />
      <StrokeSvg className="theme-switch__sun" paths={SUN} size={18} strokeWidth={2} />
      <StrokeSvg className="theme-switch__moon" paths={MOON} size={17} strokeWidth={2} />
    </button>
  );
}
