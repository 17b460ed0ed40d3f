// The interface icons the shell draws, by the names the navigation tables use.

import { nodeToPaths } from '@ui/icons/nodePaths';
import { StrokeSvg } from '@ui/icons/StrokeSvg';
import {
  ArrowLeftRight,
  BookOpen,
  CalendarClock,
  ChartPie,
  ChevronRight,
  Clipboard,
  Copy,
  DatabaseZap,
  Download,
  File,
  FileText,
  Folder,
  Gift,
  House,
  Landmark,
  List,
  Plus,
  RefreshCw,
  Scissors,
  Search,
  Settings,
  Tag,
  Target,
  Users,
  Wallet,
} from 'lucide';

const ART = {
  home: House,
  list: List,
  wallet: Wallet,
  tag: Tag,
  users: Users,
  target: Target,
  gift: Gift,
  pie: ChartPie,
  exchange: ArrowLeftRight,
  bank: Landmark,
  fileText: FileText,
  plus: Plus,
  calendarClock: CalendarClock,
  bookOpen: BookOpen,
  file: File,
  download: Download,
  sync: RefreshCw,
  refresh: RefreshCw,
  settings: Settings,
  copy: Copy,
  scissors: Scissors,
  clipboard: Clipboard,
  dbBroken: DatabaseZap,
  folder: Folder,
  chevronRight: ChevronRight,
  search: Search,
} as const;

const PATHS = new Map<string, string[]>();
function pathsOf(name: string): string[] {
  let p = PATHS.get(name);
  if (!p) {
    const art = ART[name as keyof typeof ART] ?? ART.file;
    p = nodeToPaths(art as never);
    PATHS.set(name, p);
  }
  return p;
}

export function ShellIcon({
  name,
  size = 17,
  className,
}: {
  name: string;
  size?: number;
  className?: string;
}) {
  return <StrokeSvg paths={pathsOf(name)} size={size} strokeWidth={1.8} className={className} />;
}
