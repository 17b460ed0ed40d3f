// The ready mode's frame: side bar with the book button, the section list and the footer items,
// and the main area the screens render in.

import { type AppIconName, Icon, Logo } from '@ui/app-icons';
import { useTranslate } from '@ui/i18n';
import { forwardRef, type ReactNode } from 'react';

export function AppShell({ children, inert }: { children?: ReactNode; inert?: boolean }) {
  return (
    <div className="app-shell" inert={inert}>
      {children}
    </div>
  );
}

export function Sidebar({ children }: { children?: ReactNode }) {
  const t = useTranslate();
  return (
    <nav className="sidebar" aria-label={t('nav.aria.sections')}>
      <div className="sidebar-brand">
        <Logo size={26} />
      </div>
      {children}
    </nav>
  );
}

export interface SidebarBookButtonProps {
  bookName: string;
  bookHint: string;
  bookKind: 'personal' | 'business';
  icon: AppIconName;
  accent: string;
  onClick: () => void;
}

export function SidebarBookButton({ bookName, bookHint, icon, accent, onClick }: SidebarBookButtonProps) {
  return (
    <button type="button" className="sidebar-book" onClick={onClick} data-testid="sidebar-book">
      <span
        className="book-mark"
        style={{ color: accent, background: `color-mix(in srgb, ${accent} 12%, transparent)` }}
      >
        <Icon name={icon} size={16} />
      </span>
      <span className="book-text">
        <span className="book-name">{bookName}</span>
        <span className="book-hint">{bookHint}</span>
      </span>
      <Icon name="arrowRt" size={14} />
    </button>
  );
}

export function SidebarNav({ children }: { children?: ReactNode }) {
  return <div className="sidebar-nav">{children}</div>;
}

export function SidebarFooter({ children }: { children?: ReactNode }) {
  return <div className="sidebar-footer">{children}</div>;
}

export type BadgeDot = 'active' | 'error' | 'attention' | 'warn' | 'idle' | null;

const DOT_COLOUR: Record<Exclude<BadgeDot, null>, string> = {
  active: 'var(--pos)',
  error: 'var(--neg)',
  attention: 'var(--neg)',
  warn: 'var(--warn)',
  idle: 'var(--ink-4)',
};

export interface NavItemProps {
  label: string;
  icon: AppIconName;
  active: boolean;
  onClick: () => void;
  badgeDot?: BadgeDot;
  title?: string | undefined;
  business?: boolean;
  testId?: string;
}

export function NavItem({
  label,
  icon,
  active,
  onClick,
  badgeDot = null,
  title,
  business,
  testId,
}: NavItemProps) {
  return (
    <button
      type="button"
      className={['sidebar-nav-item', active ? 'active' : '', business && active ? 'biz' : '']
        .filter(Boolean)
        .join(' ')}
      aria-current={active ? 'page' : undefined}
      title={title}
      onClick={onClick}
      data-testid={testId}
    >
      <Icon name={icon} size={17} />
      <span className="nav-label">{label}</span>
      {badgeDot ? (
        <span className="nav-dot" data-dot={badgeDot} style={{ background: DOT_COLOUR[badgeDot] }} />
      ) : null}
    </button>
  );
}

export const MainArea = forwardRef<HTMLElement, { children?: ReactNode; busy?: boolean }>(function MainArea(
  { children, busy },
  ref,
) {
  return (
    <main className="main" ref={ref} aria-busy={busy || undefined}>
      {children}
    </main>
  );
});

export function scrollToTop(el: HTMLElement | null | undefined): void {
  el?.scrollTo?.({ top: 0, left: 0 });
}
