// The command palette: one modal list of navigation, creation and book commands, searched fuzzily.

import { Icon } from '@ui/app-icons';
import { useTranslate } from '@ui/i18n';
import { Modal } from '@ui/Modal';
import { type KeyboardEvent, useEffect, useMemo, useRef, useState } from 'react';
import {
  buildCommandGroups,
  type CommandGroup,
  type CreateKind,
  createCommandSearch,
  type PaletteCommand,
} from '../commands';
import type { BookSummary } from '../state';
import type { BookKind, TabKey } from '../tabs';

export interface CommandPaletteProps {
  open: boolean;
  onClose: () => void;
  groups: CommandGroup[];
}

type Row =
  { kind: 'title'; title: string; key: string } | { kind: 'cmd'; cmd: PaletteCommand; index: number };

export function CommandPalette({ open, onClose, groups }: CommandPaletteProps) {
  if (!open) return null;
  return <PaletteDialog onClose={onClose} groups={groups} />;
}

function PaletteDialog({ onClose, groups }: { onClose: () => void; groups: CommandGroup[] }) {
  const t = useTranslate();
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);

  const all = useMemo(() => groups.flatMap((g) => g.commands), [groups]);
  const search = useMemo(() => createCommandSearch(all), [all]);
  const trimmed = query.trim();
  const matches = useMemo(() => (trimmed === '' ? all : search(trimmed)), [trimmed, all, search]);

  const rows: Row[] = useMemo(() => {
    if (trimmed !== '') return matches.map((cmd, index) => ({ kind: 'cmd', cmd, index }));
    const out: Row[] = [];
    let index = 0;
    for (const g of groups) {
      if (g.commands.length === 0) continue;
      out.push({ kind: 'title', title: g.title, key: g.id });
      for (const cmd of g.commands) out.push({ kind: 'cmd', cmd, index: index++ });
    }
    return out;
  }, [trimmed, matches, groups]);

  useEffect(() => {
    listRef.current?.querySelector(`#scp-opt-${selected}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const runCommand = (cmd: PaletteCommand | undefined) => {
    if (!cmd) return;
    onClose();
    cmd.run();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const last = matches.length - 1;
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        setSelected((s) => (last < 0 ? 0 : Math.min(last, s + 1)));
        break;
      case 'ArrowUp':
        e.preventDefault();
        setSelected((s) => Math.max(0, s - 1));
        break;
      case 'Home':
        e.preventDefault();
        setSelected(0);
        break;
      case 'End':
        e.preventDefault();
        setSelected(Math.max(0, last));
        break;
      case 'Enter':
        e.preventDefault();
        runCommand(matches[selected]);
        break;
      case 'Tab':
        e.preventDefault();
        break;
    }
  };

  return (
    <Modal onClose={onClose} aria-label={t('commands.title')} size="md" className="palette-modal">
      {/* biome-ignore lint/a11y/noStaticElementInteractions: the list keys come from the search field inside */}
      <div className="palette" data-testid="command-palette" onKeyDown={onKeyDown}>
        <div className="palette-search">
          <Icon name="search" size={16} />
          <input
            data-autofocus
            type="text"
            role="combobox"
            aria-expanded="true"
            aria-controls="scp-listbox"
            aria-activedescendant={matches.length > 0 ? `scp-opt-${selected}` : undefined}
            aria-autocomplete="list"
            placeholder={t('commands.placeholder')}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
          />
        </div>
        {matches.length === 0 ? (
          <div className="palette-empty">{t('commands.empty')}</div>
        ) : (
          <div className="palette-list" id="scp-listbox" role="listbox" ref={listRef}>
            {rows.map((row) =>
              row.kind === 'title' ? (
                <div key={`g-${row.key}`} className="palette-group" role="presentation">
                  {row.title}
                </div>
              ) : (
                // biome-ignore lint/a11y/useKeyWithClickEvents: the list is driven from the search field's keys
                <div
                  key={row.cmd.id}
                  tabIndex={-1}
                  id={`scp-opt-${row.index}`}
                  role="option"
                  aria-selected={row.index === selected}
                  className="palette-row"
                  data-command={row.cmd.id}
                  onMouseMove={() => setSelected(row.index)}
                  onClick={() => runCommand(row.cmd)}
                >
                  <Icon name={row.cmd.icon} size={16} />
                  <span>{row.cmd.label}</span>
                </div>
              ),
            )}
          </div>
        )}
      </div>
    </Modal>
  );
}

export interface AppCommandPaletteProps {
  open: boolean;
  onClose: () => void;
  bookKind: BookKind;
  books: ReadonlyMap<string, BookSummary>;
  currentBookId: string | null;
  onSwitchTab: (tab: TabKey) => void;
  onOpenFamily: () => void;
  onOpenCreate: (kind: CreateKind) => void;
  onSwitchBook: (bookId: string) => void;
}

export function AppCommandPalette(props: AppCommandPaletteProps) {
  const t = useTranslate();
  const { bookKind, books, currentBookId, onSwitchTab, onOpenFamily, onOpenCreate, onSwitchBook } = props;
  const groups = useMemo(
    () =>
      buildCommandGroups({
        t,
        bookKind,
        books: [...books.values()].map((s) => ({ id: s.book.id, name: s.book.name })),
        currentBookId,
        navigate: (tab) => (tab === 'family' ? onOpenFamily() : onSwitchTab(tab)),
        openCreate: onOpenCreate,
        switchBook: onSwitchBook,
      }),
    [t, bookKind, books, currentBookId, onSwitchTab, onOpenFamily, onOpenCreate, onSwitchBook],
  );
  return <CommandPalette open={props.open} onClose={props.onClose} groups={groups} />;
}
