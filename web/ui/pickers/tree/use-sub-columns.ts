// Where a tree picker's sub-columns stand: each lined up with the row it opens, kept inside the
// window, on the asked side unless the window has no room there.
import { type CSSProperties, type RefObject, useLayoutEffect, useState } from 'react';

export const COLUMN_WIDTH = 260;

export function useSubColumns(o: {
  layerRef: RefObject<HTMLElement | null>;
  layerStyle: CSSProperties | null;
  open: boolean;
  needle: string;
  path: readonly string[];
  subPlacement: 'left' | 'right';
}) {
  const [rowTops, setRowTops] = useState<Record<string, number>>({});
  // Sub-columns line up with the hovered row; measured after layout and on scrolling.
  const measure = () => {
    const pop = o.layerRef.current;
    if (!pop) return;
    const popTop = pop.getBoundingClientRect().top;
    const next: Record<string, number> = {};
    for (const el of pop.querySelectorAll<HTMLElement>('[data-row-id]')) {
      const rid = el.getAttribute('data-row-id');
      if (rid) next[rid] = el.getBoundingClientRect().top - popTop;
    }
    setRowTops(next);
  };
  // biome-ignore lint/correctness/useExhaustiveDependencies: re-measured when the open path or placement change
  useLayoutEffect(() => {
    if (o.open && !o.needle) measure();
  }, [o.open, o.needle, o.path.join('/'), o.layerStyle?.top, o.layerStyle?.left]);

  const subTop = (parentId: string, columnHeight: number) => {
    const pop = o.layerRef.current;
    const popRect = pop?.getBoundingClientRect();
    let top = rowTops[parentId] ?? 0;
    if (popRect && typeof window !== 'undefined') {
      const overflow = popRect.top + top + columnHeight - (window.innerHeight - 8);
      if (overflow > 0) top -= overflow;
    }
    return Math.max(0, top);
  };

  // Sub-columns go to the asked side unless the window has no room there.
  const popLeft = typeof o.layerStyle?.left === 'number' ? o.layerStyle.left : 0;
  const popWidth = o.layerRef.current?.offsetWidth ?? 280;
  const need = o.path.length * (COLUMN_WIDTH + 6);
  const vw = typeof window === 'undefined' ? 1024 : window.innerWidth;
  let side = o.subPlacement;
  if (side === 'left' && popLeft - need < 8 && popLeft + popWidth + need <= vw - 8) side = 'right';
  else if (side === 'right' && popLeft + popWidth + need > vw - 8 && popLeft - need >= 8) side = 'left';
  return { measure, subTop, side };
}
