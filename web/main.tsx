import { createRoot } from 'react-dom/client';
import '@ui/styles.css';
import './shell/shell.css';
import { AppProviders } from './shell/AppProviders';
import { preloadViews } from './shell/areas/lazy';

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
createRoot(root).render(<AppProviders />);

// Marks the frame that first paints the mounted view; the start-up benchmark reads the mark.
// The screens' code follows once that frame is up.
function markFirstPaint(el: HTMLElement): void {
  requestAnimationFrame(() => {
    if (el.firstChild) {
      performance.mark('quorva:first-paint');
      setTimeout(preloadViews, 0);
    } else markFirstPaint(el);
  });
}
markFirstPaint(root);
