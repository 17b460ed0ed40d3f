// The application's right-click menu in place of the web view's own: copy everywhere, cut and
// paste over text fields.

import { type AppIconName, Icon } from '@ui/app-icons';
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import {
  canCopy,
  copySelection,
  cutSelection,
  findMenuTarget,
  type MenuTarget,
  pasteInto,
} from '../clipboard';

export const CONTEXT_MENU_TEXT = { copy: 'Копировать', cut: 'Вырезать', paste: 'Вставить' } as const;
const WIDTH = 180;
const HEIGHT_WITH_TARGET = 132;
const HEIGHT_PLAIN = 44;

export interface ContextMenuItem {
  label: string;
  icon: AppIconName;
  disabled: boolean;
  onClick: () => void | Promise<void>;
}

interface MenuState {
  x: number;
  y: number;
  target: MenuTarget | null;
  copyable: boolean;
}

/** The menu's top-left corner: at the pointer, kept inside the window with a small margin. */
export function menuPosition(
  x: number,
  y: number,
  hasTarget: boolean,
  win: { width: number; height: number },
): { left: number; top: number } {
  const height = hasTarget ? HEIGHT_WITH_TARGET : HEIGHT_PLAIN;
  return { left: Math.min(x, win.width - WIDTH - 4), top: Math.min(y, win.height - height - 4) };
}

/** Where and on what the right click landed; the shell's listener hands it over. */
export interface MenuRequest {
  x: number;
  y: number;
  target: EventTarget | null;
}

/** The open menu of one right click: the host mounts a new one for each. */
export function ContextMenuPanel({ request, onClose }: { request: MenuRequest; onClose: () => void }) {
  const [menu] = useState<MenuState>(() => {
    const target = findMenuTarget(request.target);
    return { x: request.x, y: request.y, target, copyable: canCopy(target) };
  });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('click', onClose);
    window.addEventListener('keydown', onKey);
    window.addEventListener('scroll', onClose, true);
    return () => {
      window.removeEventListener('click', onClose);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', onClose, true);
    };
  }, [onClose]);

  const { target } = menu;
  const act = (fn: () => Promise<void>) => async () => {
    target?.focus();
    try {
      await fn();
    } catch {
      // A refused clipboard leaves things as they were.
    }
    onClose();
  };
  const items: ContextMenuItem[] = [
    { label: CONTEXT_MENU_TEXT.copy, icon: 'copy', disabled: !menu.copyable, onClick: act(copySelection) },
  ];
  if (target) {
    items.push(
      {
        label: CONTEXT_MENU_TEXT.cut,
        icon: 'scissors',
        disabled: !menu.copyable,
        onClick: act(() => cutSelection(target)),
      },
      {
        label: CONTEXT_MENU_TEXT.paste,
        icon: 'clipboard',
        disabled: false,
        onClick: act(() => pasteInto(target)),
      },
    );
  }
  const pos = menuPosition(menu.x, menu.y, target !== null, {
    width: window.innerWidth,
    height: window.innerHeight,
  });
  return createPortal(
    // biome-ignore lint/a11y/useKeyWithClickEvents: the rows are buttons; this only keeps the click from closing the menu
    <div
      className="ctx-menu"
      role="menu"
      style={{ left: pos.left, top: pos.top }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
    >
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          disabled={item.disabled}
          onClick={(e) => {
            e.stopPropagation();
            item.onClick();
          }}
        >
          <Icon name={item.icon} size={16} />
          {item.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
