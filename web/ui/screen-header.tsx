// The header every screen opens with: its title at one size across the product, a subtitle under
// it and the screen's actions at the right.
import './kit.css';
import type { ReactNode } from 'react';

export interface ScreenHeaderProps {
  title: ReactNode;
  /** Above the title as given: a caption, or a narrow layout's way back. */
  eyebrow?: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
}

export function ScreenHeader({ title, eyebrow, subtitle, actions }: ScreenHeaderProps) {
  return (
    <header className="screen-header">
      <div className="screen-header__text">
        {eyebrow}
        <h1 className="t-h2">{title}</h1>
        {subtitle ? <div className="screen-header__sub t-body">{subtitle}</div> : null}
      </div>
      {actions ? <div className="screen-header__actions">{actions}</div> : null}
    </header>
  );
}
