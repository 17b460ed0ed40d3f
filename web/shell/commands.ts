// The command palette's commands and its fuzzy search.
import type { AppIconName } from '@ui/app-icons';
import type { Translate } from '@ui/i18n';
import Fuse from 'fuse.js';
import type { OverlayKind } from './state';
import { type BookKind, paletteTabs, TABS, type TabKey, tabLabelKey } from './tabs';

export interface PaletteCommand {
  id: string;
  label: string;
  icon: AppIconName;
  run: () => void;
  keywords?: string;
}

export interface CommandGroup {
  id: string;
  title: string;
  commands: PaletteCommand[];
}

export type CreateKind = Extract<
  OverlayKind,
  | 'new-tx'
  | 'new-account'
  | 'new-category'
  | 'new-counterparty'
  | 'new-budget'
  | 'new-cashback'
  | 'new-planned-payment'
  | 'new-book'
  | 'import-file'
  | 'export-operations'
>;

export const CREATE_COMMANDS: readonly {
  kind: CreateKind;
  icon: AppIconName;
  labelKey: string;
  keywordsKey?: string;
  only?: BookKind;
}[] = [
  {
    kind: 'new-tx',
    icon: 'plus',
    labelKey: 'commands.create.transaction',
    keywordsKey: 'commands.create.transaction.kw',
  },
  { kind: 'new-account', icon: 'wallet', labelKey: 'commands.create.account' },
  { kind: 'new-category', icon: 'tag', labelKey: 'commands.create.category' },
  { kind: 'new-counterparty', icon: 'users', labelKey: 'commands.create.counterparty' },
  { kind: 'new-budget', icon: 'target', labelKey: 'commands.create.budget' },
  { kind: 'new-cashback', icon: 'gift', labelKey: 'commands.create.cashback', only: 'personal' },
  {
    kind: 'new-planned-payment',
    icon: 'calendarClock',
    labelKey: 'commands.create.plannedPayment',
    only: 'business',
  },
  { kind: 'new-book', icon: 'bookOpen', labelKey: 'commands.create.book' },
  {
    kind: 'import-file',
    icon: 'file',
    labelKey: 'commands.create.import',
    keywordsKey: 'commands.create.import.kw',
  },
  {
    kind: 'export-operations',
    icon: 'download',
    labelKey: 'commands.create.export',
    keywordsKey: 'commands.create.export.kw',
  },
];

export interface BuildCommandGroupsInput {
  t: Translate;
  bookKind: BookKind;
  books: readonly { id: string; name: string }[];
  currentBookId: string | null;
  navigate: (tab: TabKey) => void;
  openCreate: (kind: CreateKind) => void;
  switchBook: (bookId: string) => void;
}

export function buildCommandGroups(input: BuildCommandGroupsInput): CommandGroup[] {
  const { t, bookKind, navigate } = input;
  const navigation: PaletteCommand[] = paletteTabs(bookKind).map((tab) => ({
    id: `nav:${tab}`,
    label: t(tabLabelKey(tab, bookKind)),
    icon: TABS[tab].icon,
    run: () => navigate(tab),
  }));
  const create: PaletteCommand[] = CREATE_COMMANDS.filter((c) => !c.only || c.only === bookKind).map((c) => {
    const cmd: PaletteCommand = {
      id: `create:${c.kind}`,
      label: t(c.labelKey),
      icon: c.icon,
      run: () => input.openCreate(c.kind),
    };
    if (c.keywordsKey) cmd.keywords = t(c.keywordsKey);
    return cmd;
  });
  const books: PaletteCommand[] = input.books
    .filter((b) => b.id !== input.currentBookId)
    .map((b) => ({
      id: `book:${b.id}`,
      label: t('commands.book.open', { name: b.name }),
      icon: 'bookOpen',
      run: () => input.switchBook(b.id),
    }));
  const groups: CommandGroup[] = [
    { id: 'navigation', title: t('commands.group.navigation'), commands: navigation },
    { id: 'create', title: t('commands.group.create'), commands: create },
  ];
  if (books.length > 0) groups.push({ id: 'books', title: t('commands.group.books'), commands: books });
  return groups;
}

/**
 * Fuzzy search over label and keywords: a field matches when its best approximate occurrence of
 * the query needs at most 0.4 edits per query character, wherever in the field it lies.
 */
export function createCommandSearch(
  commands: readonly PaletteCommand[],
): (query: string) => PaletteCommand[] {
  const fuse = new Fuse(commands, {
    keys: ['label', 'keywords'],
    threshold: 0.4,
    ignoreLocation: true,
    isCaseSensitive: false,
    shouldSort: true,
  });
  return (query) => {
    const q = query.trim();
    if (q === '') return [...commands];
    return fuse.search(q).map((r) => r.item);
  };
}
