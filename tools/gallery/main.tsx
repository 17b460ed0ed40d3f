import { type LocaleAdapter, LocaleProvider, type ThemeAdapter, ThemeProvider } from '@ui/index';
import { Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { Gallery } from './Gallery';

// ?theme=dark renders the page dark; ?section=icons shows only the icon sheets; nothing is stored.
const params = new URLSearchParams(location.search);
const initial = params.get('theme') === 'dark' ? 'dark' : 'light';

const themeAdapter: ThemeAdapter = {
  load: async () => initial,
  save: async () => {},
  watchSystem: () => () => {},
  getSystem: () => initial,
};
const localeAdapter: LocaleAdapter = {
  load: async () => params.get('lang') ?? 'ru',
  save: async () => {},
  peek: () => params.get('lang') ?? 'ru',
};

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
createRoot(root).render(
  <ThemeProvider adapter={themeAdapter}>
    <LocaleProvider adapter={localeAdapter}>
      <Suspense fallback={null}>
        <Gallery section={params.get('section')} />
      </Suspense>
    </LocaleProvider>
  </ThemeProvider>,
);
