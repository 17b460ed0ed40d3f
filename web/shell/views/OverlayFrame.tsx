// A side panel over a backdrop for overlays whose drawer is not built yet; Escape closes it.
// Stands in until the kit's drawer is on the main line.
import { type ReactNode, useEffect, useRef } from 'react';

export function OverlayFrame({
  title,
  onClose,
  children,
}: {
  title: string;
  onClose: () => void;
  children?: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    panel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: a press on the backdrop closes the panel
    <div
      className="shell-backdrop overlay-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        className="overlay-panel"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        ref={panel}
        data-testid="overlay"
      >
        <h2 className="t-h3">{title}</h2>
        {children}
      </div>
    </div>
  );
}
