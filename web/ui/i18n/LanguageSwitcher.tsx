import { Check, ChevronDown, Globe } from 'lucide';
import { type CSSProperties, useEffect, useId, useRef, useState } from 'react';
import { nodeToPaths } from '../icons/nodePaths';
import { StrokeSvg } from '../icons/StrokeSvg';
import { LOCALES_REGISTRY } from './locales';
import { useLocale } from './react';

const GLOBE = nodeToPaths(Globe);
const CHEVRON = nodeToPaths(ChevronDown);
const CHECK = nodeToPaths(Check);
export const LANGUAGE_SWITCHER_LABEL = 'Язык интерфейса';

export function LanguageSwitcher({ className, style }: { className?: string; style?: CSSProperties }) {
  const { locale, setLocale } = useLocale();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const listId = useId();

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const choose = (code: string) => {
    setOpen(false);
    if (code !== locale) setLocale(code).catch(() => {});
  };

  return (
    <div ref={root} className={['lang-switch', className ?? ''].filter(Boolean).join(' ')} style={style}>
      <button
        type="button"
        className="lang-switch__button"
        aria-label={LANGUAGE_SWITCHER_LABEL}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        <StrokeSvg paths={GLOBE} size={16} strokeWidth={2} />
        <span className="lang-switch__code">{locale.toUpperCase()}</span>
        <StrokeSvg paths={CHEVRON} size={14} strokeWidth={2} />
      </button>
      {open ? (
        <div id={listId} role="listbox" aria-label={LANGUAGE_SWITCHER_LABEL} className="lang-switch__list">
          {LOCALES_REGISTRY.map((d) => {
            const current = d.code === locale;
            return (
              <div
                key={d.code}
                role="option"
                tabIndex={0}
                aria-selected={current}
                className={`lang-switch__option${current ? ' is-selected' : ''}`}
                onClick={() => choose(d.code)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    choose(d.code);
                  }
                }}
              >
                <span lang={d.code}>{d.nativeName}</span>
                {current ? <StrokeSvg paths={CHECK} size={16} strokeWidth={2} /> : null}
              </div>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
