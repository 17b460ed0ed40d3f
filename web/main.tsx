import { createRoot } from 'react-dom/client';
import '@ui/styles.css';
import '@ui/kit.css';
import './shell/shell.css';
import { AppProviders } from './shell/AppProviders';
import { prefetchFirstScreen } from './shell/areas';
import { loadStoreEarly } from './shell/controller';

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
loadStoreEarly();
prefetchFirstScreen();
createRoot(root).render(<AppProviders />);

// Marks the frame that first paints the mounted view; the start-up benchmark reads the mark.
function markFirstPaint(el: HTMLElement): void {
  requestAnimationFrame(() => {
    if (el.firstChild) {
      performance.mark('quorva:first-paint');
    } else markFirstPaint(el);
  });
}
markFirstPaint(root);
