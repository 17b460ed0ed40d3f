// ?state=choose|saving|done|failed&theme=dark&count=…: the export dialog in one state. Nothing is
// stored and no host is needed; the screenshot script presses the export button.
import '@ui/styles.css';
import { type LocaleAdapter, LocaleProvider, type ThemeAdapter, ThemeProvider } from '@ui/index';
import { Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { ExportDialog } from '../../web/exchange/export/ExportDialog';

const params = new URLSearchParams(location.search);
const theme = params.get('theme') === 'dark' ? 'dark' : 'light';
const state = params.get('state') ?? 'choose';
const count = Number(params.get('count') ?? 1_284);

const themeAdapter: ThemeAdapter = {
  load: async () => theme,
  save: async () => {},
  watchSystem: () => () => {},
  getSystem: () => theme,
};
const localeAdapter: LocaleAdapter = {
  load: async () => params.get('lang') ?? 'ru',
  save: async () => {},
  peek: () => params.get('lang') ?? 'ru',
};

const fileName = 'quorva_export_20261215_1839.xlsx';
const onExport = () =>
  state === 'failed'
    ? Promise.reject(new Error('Нет места на устройстве (ENOSPC)'))
    : state === 'saving'
      ? new Promise<never>(() => {})
      : Promise.resolve({ path: `/home/anna/Загрузки/${fileName}`, fileName });

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
createRoot(root).render(
  <ThemeProvider adapter={themeAdapter}>
    <LocaleProvider adapter={localeAdapter}>
      <Suspense fallback={null}>
        <div style={{ minHeight: '100vh', background: 'var(--paper)', color: 'var(--ink-1)' }}>
          <ExportDialog count={count} onExport={onExport} onOpen={async () => {}} onClose={() => {}} />
        </div>
      </Suspense>
    </LocaleProvider>
  </ThemeProvider>,
);
