// The one anchored-layer hook behind every list, picker and chart tooltip: it places the layer next
// to its trigger, follows scrolling and resizing, and closes on a press outside or on Escape.
import './kit.css';
import {
  type CSSProperties,
  type ReactNode,
  type RefObject,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { createPortal } from 'react-dom';
import { cx, useLayerKeys } from './layers';

export interface Size {
  width: number;
  height: number;
}
export interface AnchorRect {
  top: number;
  left: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}
export interface Placement {
  top: number;
  left: number;
  placement: 'below' | 'above';
}

const GAP = 4;
const EDGE = 8;

export function viewportSize(): Size {
  if (typeof window === 'undefined') return { width: 1024, height: 768 };
  return { width: window.innerWidth, height: window.innerHeight };
}

/** Below when it fits or has at least the room above; right-aligned when it would pass the right edge. */
export function placePopover(anchor: AnchorRect, viewport: Size, popover: Size): Placement {
  const below = viewport.height - anchor.bottom - EDGE;
  const above = anchor.top - EDGE;
  const isBelow = below >= popover.height || below >= above;
  const top = isBelow ? anchor.bottom + GAP : anchor.top - GAP - popover.height;
  let left = anchor.left;
  if (left + popover.width > viewport.width - EDGE) left = anchor.right - popover.width;
  if (left < EDGE) left = EDGE;
  return { top, left, placement: isBelow ? 'below' : 'above' };
}

/** The drop-down list's own rule: the trigger's width, a height between 120 and the maximum. */
export function placeSelectList(
  anchor: AnchorRect,
  viewport: Size,
  menuMaxHeight: number,
): {
  top?: number;
  bottom?: number;
  left: number;
  width: number;
  maxHeight: number;
  placement: 'below' | 'above';
} {
  const below = viewport.height - anchor.bottom - EDGE;
  const above = anchor.top - EDGE;
  const isBelow = below >= Math.min(menuMaxHeight, 200) || below >= above;
  const maxHeight = Math.max(120, Math.min(menuMaxHeight, isBelow ? below : above));
  return isBelow
    ? { top: anchor.bottom + GAP, left: anchor.left, width: anchor.width, maxHeight, placement: 'below' }
    : {
        bottom: viewport.height - anchor.top + GAP,
        left: anchor.left,
        width: anchor.width,
        maxHeight,
        placement: 'above',
      };
}

export type LayerStyle = CSSProperties & { placement: 'below' | 'above' };

export interface AnchoredLayerOptions {
  open: boolean;
  onClose: () => void;
  /** Escape; true when it was used (the search was cleared), else the layer closes. */
  onEscape?: () => boolean | undefined;
  /** The layer's position from the anchor, the window and the layer's measured size (null before). */
  place: (anchor: AnchorRect, viewport: Size, measured: Size | null) => LayerStyle;
  /** Presses inside these count as inside too (a field that is not the anchor). */
  insideRefs?: readonly RefObject<HTMLElement | null>[];
  /** An anchor element owned elsewhere (a point inside a chart). */
  anchor?: RefObject<HTMLElement | null>;
  /** False for layers that take no keys (chart tooltips), so Escape and Ctrl+Enter pass them by. */
  keys?: boolean;
}

export interface AnchoredLayer<A extends HTMLElement, L extends HTMLElement> {
  anchorRef: RefObject<A | null>;
  layerRef: RefObject<L | null>;
  style: LayerStyle | null;
  /** False until the layer's real size has been measured once. */
  measured: boolean;
  order: number;
  update: () => void;
}

export function useAnchoredLayer<A extends HTMLElement = HTMLElement, L extends HTMLElement = HTMLDivElement>(
  options: AnchoredLayerOptions,
): AnchoredLayer<A, L> {
  const { open } = options;
  const ownAnchor = useRef<A | null>(null);
  const anchorRef = (options.anchor as RefObject<A | null> | undefined) ?? ownAnchor;
  const layerRef = useRef<L | null>(null);
  const opts = useRef(options);
  opts.current = options;
  const [style, setStyle] = useState<LayerStyle | null>(null);
  const [measured, setMeasured] = useState(false);

  const order = useLayerKeys(open && options.keys !== false, (e) => {
    if (e.key !== 'Escape') return false;
    const used = opts.current.onEscape?.();
    if (used) return true;
    // The focus inside the layer would fall to the page's body when it unmounts: back to the trigger.
    const hadFocus = !!layerRef.current?.contains(document.activeElement);
    opts.current.onClose();
    if (hadFocus) (opts.current.anchor ?? ownAnchor).current?.focus({ preventScroll: true });
    return true;
  });

  const compute = useCallback((measure: boolean) => {
    const a = (opts.current.anchor ?? ownAnchor).current;
    if (!a) return;
    const r = a.getBoundingClientRect();
    const l = layerRef.current;
    const size = measure && l ? { width: l.offsetWidth, height: l.offsetHeight } : null;
    setStyle(opts.current.place(r, viewportSize(), size));
    if (size) setMeasured(true);
  }, []);

  const update = useCallback(() => compute(true), [compute]);

  useLayoutEffect(() => {
    if (!open) {
      setStyle(null);
      setMeasured(false);
      return;
    }
    compute(false);
    // Two frames later the layer has its real size.
    let f2 = 0;
    const f1 = requestAnimationFrame(() => {
      f2 = requestAnimationFrame(() => compute(true));
    });
    return () => {
      cancelAnimationFrame(f1);
      cancelAnimationFrame(f2);
    };
  }, [open, compute]);

  useEffect(() => {
    if (!open) return;
    const onMove = () => compute(true);
    const onDown = (e: MouseEvent | TouchEvent) => {
      const target = e.target as Node | null;
      if (!target) return;
      if ((opts.current.anchor ?? ownAnchor).current?.contains(target) || layerRef.current?.contains(target))
        return;
      for (const r of opts.current.insideRefs ?? []) if (r.current?.contains(target)) return;
      // A layer opened from inside this one (a calendar in a period popover) counts as inside.
      const other = (target instanceof Element ? target : target.parentElement)?.closest(
        '[data-layer-order]',
      );
      if (other && Number(other.getAttribute('data-layer-order')) > order) return;
      opts.current.onClose();
    };
    window.addEventListener('scroll', onMove, true);
    window.addEventListener('resize', onMove);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('touchstart', onDown);
    return () => {
      window.removeEventListener('scroll', onMove, true);
      window.removeEventListener('resize', onMove);
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('touchstart', onDown);
    };
  }, [open, compute, order]);

  return { anchorRef, layerRef, style, measured, order, update };
}

/** A placed layer in the page's top layer: fixed, above dialogs and drawers. */
export function LayerPortal({
  layer,
  children,
  className,
  hiddenUntilMeasured,
  role,
  id,
  'aria-label': ariaLabel,
  onMouseDown,
  onKeyDown,
  tabIndex,
  extraStyle,
}: {
  layer: AnchoredLayer<HTMLElement, HTMLDivElement>;
  children: ReactNode;
  className?: string;
  hiddenUntilMeasured?: boolean;
  role?: string;
  id?: string;
  'aria-label'?: string;
  onMouseDown?: (e: React.MouseEvent) => void;
  onKeyDown?: (e: React.KeyboardEvent<HTMLDivElement>) => void;
  tabIndex?: number;
  extraStyle?: CSSProperties;
}) {
  const { placement, ...pos } = layer.style ?? { placement: 'below' as const, top: -9999, left: -9999 };
  const hidden = !layer.style || (hiddenUntilMeasured && !layer.measured);
  const node = (
    // biome-ignore lint/a11y/noStaticElementInteractions: the owner gives the role (list box, dialog)
    // biome-ignore lint/a11y/useAriaPropsSupportedByRole: the owner gives the role with its label
    <div
      ref={layer.layerRef}
      id={id}
      role={role}
      aria-label={ariaLabel}
      tabIndex={tabIndex}
      data-layer-order={layer.order}
      data-placement={placement}
      className={cx('s-layer', className)}
      style={{ ...pos, ...extraStyle, visibility: hidden ? 'hidden' : undefined }}
      onMouseDown={onMouseDown}
      onKeyDown={onKeyDown}
    >
      {children}
    </div>
  );
  return typeof document === 'undefined' ? node : createPortal(node, document.body);
}

/** A placement function for popovers of an assumed size before their first measurement. */
export function popoverPlacer(assumed: Size, minWidthFromAnchor = false) {
  return (anchor: AnchorRect, viewport: Size, measured: Size | null): LayerStyle => {
    const width = Math.max(measured?.width ?? assumed.width, minWidthFromAnchor ? anchor.width : 0);
    const size = { width, height: measured?.height ?? assumed.height };
    const p = placePopover(anchor, viewport, size);
    // A layer taller than its room scrolls inside the window instead of leaving it.
    const room = p.placement === 'below' ? viewport.height - p.top - EDGE : anchor.top - GAP - EDGE;
    const top = Math.max(EDGE, p.top);
    return {
      top,
      left: p.left,
      maxHeight: Math.max(120, room),
      minWidth: minWidthFromAnchor ? anchor.width : undefined,
      placement: p.placement,
    };
  };
}
