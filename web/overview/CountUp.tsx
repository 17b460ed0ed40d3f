// A figure that counts up from zero the first time it is not zero, unless the user asked for less motion.
import { REDUCED_MOTION_QUERY } from '@ui/index';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';

const easeOut = (t: number) => 1 - (1 - t) ** 3;

function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia?.(REDUCED_MOTION_QUERY).matches;
}

/** One figure's count-up: the number to show, given to `show` once per display frame. */
function countUp(show: (n: number) => void) {
  let animated = prefersReducedMotion();
  let frame: number | null = null;
  const stop = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
  return {
    stop,
    /** The first non-zero value counts up from 0; later changes show at once. */
    follow(value: number, duration: number) {
      // A change while the first value still counts up ends that course: it would end on the old value.
      stop();
      if (animated || typeof requestAnimationFrame === 'undefined') {
        show(value);
        return;
      }
      if (value === 0) {
        show(0);
        return;
      }
      animated = true;
      const start = performance.now();
      const step = (now: number) => {
        const t = Math.min(1, (now - start) / duration);
        show(Math.round(value * easeOut(t)));
        frame = t < 1 ? requestAnimationFrame(step) : null;
      };
      frame = requestAnimationFrame(step);
    },
  };
}

/** The first non-zero value counts up from 0; later changes show at once. */
export function useCountUp(value: number, duration = 1200): number {
  const [shown, setShown] = useState(() => (prefersReducedMotion() ? value : 0));
  const run = useRef<ReturnType<typeof countUp> | null>(null);
  run.current ??= countUp(setShown);
  useEffect(() => run.current?.follow(value, duration), [value, duration]);
  useEffect(() => () => run.current?.stop(), []);
  return shown;
}

/**
 * A counted-up figure as text. Each frame writes only this element's text, so the screen around
 * it is not drawn again while it counts; `format` turns the number into the text.
 */
export function CountUp({
  value,
  format,
  duration = 1200,
}: {
  value: number;
  format: (n: number) => string;
  duration?: number;
}) {
  const ref = useRef<HTMLSpanElement | null>(null);
  const formatRef = useRef(format);
  formatRef.current = format;
  const shown = useRef<number | null>(null);
  shown.current ??= prefersReducedMotion() ? value : 0;
  const run = useRef<ReturnType<typeof countUp> | null>(null);
  run.current ??= countUp((n) => {
    shown.current = n;
    const text = formatRef.current(n);
    if (ref.current && ref.current.textContent !== text) ref.current.textContent = text;
  });
  // Before the frame is painted, so a later value never shows the previous one first.
  useLayoutEffect(() => run.current?.follow(value, duration), [value, duration]);
  useEffect(() => () => run.current?.stop(), []);
  return <span ref={ref}>{format(shown.current)}</span>;
}
