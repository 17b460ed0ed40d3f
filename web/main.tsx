import './shell/script-start';
import { createRoot } from 'react-dom/client';
import '@ui/styles.css';
import '@ui/kit.css';
import './shell/shell.css';
import { LoadingScreen } from '@ui/loaders';

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
// The first frame is the loading screen the App starts with (in the theme index.html's script
// set); the App itself, its store and the data layer load after that frame: their compile and
// evaluation held the window's first paint back.
performance.mark('quorva:mount');
const view = createRoot(root);
view.render(<LoadingScreen />);

// Marks the frame that first paints the mounted view (the start-up benchmark reads the mark), then
// loads the App and begins the store's open and the first screen's chunks: the book's answer comes
// well after that frame anyway.
function afterFirstPaint(el: HTMLElement, then: () => void): void {
  requestAnimationFrame(() => {
    if (el.firstChild) {
      performance.mark('quorva:first-paint');
      setTimeout(then, 0);
    } else afterFirstPaint(el, then);
  });
}
afterFirstPaint(root, () => {
  void Promise.all([
    import('./shell/controller'),
    import('./shell/AppProviders'),
    import('./shell/areas'),
  ]).then(
    ([{ loadStoreEarly }, { AppProviders }, { prefetchFirstScreen }]) => {
      loadStoreEarly();
      view.render(<AppProviders />);
      prefetchFirstScreen();
    },
    (error: unknown) => console.error('[quorva] the application failed to load', error),
  );
});
