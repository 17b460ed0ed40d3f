// The page's one tree: the application-wide providers around the keyed App. A new key (another
// book, or a reload of this one) throws the whole App away and starts it again.
import { LocaleProvider } from '@ui/i18n';
import { ToastProvider } from '@ui/Toast';
import { ThemeProvider } from '@ui/theme';
import { useCallback, useState } from 'react';
import { App, type AppProps } from './App';
import { createLanguageSettingAdapter, createThemeSettingAdapter, sharedDatabase } from './adapters';
import { HotkeysProvider } from './hotkeys';
import { AppErrorBoundary } from './views/AppErrorBoundary';
import { ContextMenu } from './views/context-menu-host';

export const appKey = (switchedBookId: string | null, reloadCounter: number) =>
  `${switchedBookId ?? 'initial'}#${reloadCounter}`;

export function AppProviders({ appProps }: { appProps?: Partial<AppProps> } = {}) {
  const [themeAdapter] = useState(() => createThemeSettingAdapter(sharedDatabase));
  const [languageAdapter] = useState(() => createLanguageSettingAdapter(sharedDatabase));
  const [switchedBookId, setSwitchedBookId] = useState<string | null>(null);
  const [reloadCounter, setReloadCounter] = useState(0);
  const onSwitchBook = useCallback((bookId: string) => setSwitchedBookId(bookId), []);
  const onReloadBook = useCallback(() => setReloadCounter((n) => n + 1), []);
  return (
    <ThemeProvider adapter={themeAdapter}>
      <ToastProvider>
        <LocaleProvider adapter={languageAdapter}>
          <HotkeysProvider>
            <AppErrorBoundary>
              <App
                key={appKey(switchedBookId, reloadCounter)}
                {...appProps}
                onSwitchBook={onSwitchBook}
                onReloadBook={onReloadBook}
              />
            </AppErrorBoundary>
            <ContextMenu />
          </HotkeysProvider>
        </LocaleProvider>
      </ToastProvider>
    </ThemeProvider>
  );
}
