// The right-click listener stays with the shell; the menu and its clipboard code come with the
// first right click (or the preload after the first frame).
import { Suspense, useCallback, useEffect, useState } from 'react';
import { lazyNamed } from '../areas/lazy';
import type { MenuRequest } from './ContextMenu';

const ContextMenuPanel = lazyNamed(() => import('./ContextMenu'), 'ContextMenuPanel');

export function ContextMenu() {
  const [request, setRequest] = useState<(MenuRequest & { seq: number }) | null>(null);

  useEffect(() => {
    let seq = 0;
    const onContext = (e: MouseEvent) => {
      e.preventDefault();
      seq += 1;
      setRequest({ x: e.clientX, y: e.clientY, target: e.target, seq });
    };
    window.addEventListener('contextmenu', onContext);
    return () => window.removeEventListener('contextmenu', onContext);
  }, []);
  const close = useCallback(() => setRequest(null), []);

  if (!request) return null;
  return (
    <Suspense fallback={null}>
      <ContextMenuPanel key={request.seq} request={request} onClose={close} />
    </Suspense>
  );
}
