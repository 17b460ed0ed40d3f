import type { ReactNode } from 'react';

export interface OptionRowProps {
  id?: string;
  selected: boolean;
  disabled?: boolean;
  className?: string;
  onPick: () => void;
  onMouseEnter?: () => void;
  children: ReactNode;
  'data-row-id'?: string;
}

/**
 * One entry of a list box. The list's own field or container keeps the focus and moves the active
 * entry; the entry itself takes a click, or Enter and Space when it is focused by a screen reader.
 */
export function OptionRow({
  id,
  selected,
  disabled,
  className,
  onPick,
  onMouseEnter,
  children,
  ...rest
}: OptionRowProps) {
  return (
    <div
      id={id}
      role="option"
      tabIndex={-1}
      aria-selected={selected}
      aria-disabled={disabled || undefined}
      data-row-id={rest['data-row-id']}
      className={className}
      onMouseEnter={onMouseEnter}
      onClick={disabled ? undefined : onPick}
      onKeyDown={(e) => {
        if (!disabled && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          onPick();
        }
      }}
    >
      {children}
    </div>
  );
}
