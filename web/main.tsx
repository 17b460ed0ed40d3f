import { createRoot } from 'react-dom/client';
import { Placeholder } from './shell/Placeholder';

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
createRoot(root).render(<Placeholder />);
