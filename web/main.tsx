import './shell/script-start';
import { createRoot } from 'react-dom/client';
import '@ui/styles.css';
import '@ui/kit.css';
import './shell/shell.css';
import { AppProviders } from './shell/AppProviders';
import { prefetchFirstScreen } from './shell/areas';
import { loadStoreEarly } from './shell/controller';

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
// Every module is evaluated here; what follows is the first render and the first frame's layout.
performance.mark('quorva:mount');
createRoot(root).render(<AppProviders />);

// Marks the frame that first paints the mounted view (the start-up benchmark reads the mark), then
// begins the store's open and the first screen's chunks: run before it, their work held the
// window's first paint back, and the book's answer comes well after that frame anyway.
function afterFirstPaint(el: HTMLElement, then: () => void): void {
  requestAnimationFrame(() => {
    if (el.firstChild) {
      performance.mark('quorva:first-paint');
      setTimeout(then, 0);
    } else afterFirstPaint(el, then);
  });
}
afterFirstPaint(root, () => {
  loadStoreEarly();
  prefetchFirstScreen();
});
