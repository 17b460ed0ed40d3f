import {
  type LocaleAdapter,
  LocaleProvider,
  type ThemeAdapter,
  ThemeProvider,
  ToastProvider,
} from '@ui/index';
import { Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { Gallery } from './Gallery';
import './gallery.css';

// ?theme=dark renders the page dark; ?section=controls|pickers|dialogs|charts|tokens|icons shows one
// section; ?open=drawer|modal|confirm|quick-category|quick-counterparty opens that dialog; nothing
// is stored. Injected into the application's web view, the parameters come from __galleryParams.
declare global {
  interface Window {
    __galleryParams?: string;
  }
}
const params = new URLSearchParams(window.__galleryParams ?? location.search);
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

let root = document.getElementById('gallery-root');
if (!root) {
  root = document.createElement('div');
  root.id = 'gallery-root';
  document.body.replaceChildren(root);
}
createRoot(root).render(
  <ToastProvider>
    <ThemeProvider adapter={themeAdapter}>
      <LocaleProvider adapter={localeAdapter}>
        <Suspense fallback={null}>
          <Gallery section={params.get('section')} open={params.get('open')} />
        </Suspense>
      </LocaleProvider>
    </ThemeProvider>
  </ToastProvider>,
);
