import './shell/script-start';
import { createRoot } from 'react-dom/client';
import '@ui/styles.css';
import '@ui/kit.css';
import './shell/shell.css';
import { LoadingScreen } from '@ui/loaders';

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
// The first frame is the loading screen the App starts with (in the theme index.html's script
// set); the App itself, its store and the data layer are no part of the main script: their
// compile and evaluation held the window's first paint back.
performance.mark('quorva:mount');
const view = createRoot(root);
view.render(<LoadingScreen />);

// The App's code is fetched from the start, beside the first frame; once both are in, the store's
// open and the first screen's chunks begin. The mark is the frame that first paints the mounted
// view (the start-up benchmark reads it).
const code = Promise.all([
  import('./shell/controller'),
  import('./shell/AppProviders'),
  import('./shell/areas'),
]);
// Its failure is told once the first frame is out.
code.catch(() => {});
function afterFirstPaint(el: HTMLElement, then: () => void): void {
  requestAnimationFrame(() => {
    if (el.firstChild) {
      performance.mark('quorva:first-paint');
      setTimeout(then, 0);
    } else afterFirstPaint(el, then);
  });
}
afterFirstPaint(root, () => {
  code.then(
    ([{ loadStoreEarly }, { AppProviders }, { prefetchFirstScreen }]) => {
      loadStoreEarly();
      view.render(<AppProviders />);
      prefetchFirstScreen();
    },
    (error: unknown) => console.error('[quorva] the application failed to load', error),
  );
});
