// The interface icon set: outline artwork (lucide, ISC licence) under the names screens use.
import './kit.css';
import {
  Archive,
  ArrowDown,
  ArrowDownLeft,
  ArrowDownUp,
  ArrowLeftRight,
  ArrowRight,
  ArrowUp,
  ArrowUpRight,
  Bell,
  BookOpen,
  Briefcase,
  Calendar,
  CalendarCheck2,
  CalendarClock,
  CalendarDays,
  CalendarFold,
  CalendarRange,
  Camera,
  ChartColumn,
  ChartPie,
  Check,
  ChevronDown,
  ChevronLeft,
  CircleAlert,
  CircleQuestionMark,
  Clipboard,
  Clock,
  ClockArrowUp,
  Cloud,
  Coins,
  Copy,
  CreditCard,
  DatabaseZap,
  Download,
  Ellipsis,
  EllipsisVertical,
  ExternalLink,
  Eye,
  EyeOff,
  File,
  FileCheck,
  FileSpreadsheet,
  FileText,
  Folder,
  Funnel,
  FunnelX,
  Gift,
  Globe,
  GripVertical,
  History,
  House,
  Image,
  Info,
  Landmark,
  Lightbulb,
  List,
  Lock,
  Mail,
  Monitor,
  Moon,
  Paperclip,
  Pencil,
  Percent,
  Plus,
  QrCode,
  Receipt,
  ReceiptText,
  RefreshCw,
  Repeat,
  RotateCw,
  Scale,
  Scissors,
  Search,
  Send,
  Settings,
  Shield,
  ShieldCheck,
  Smartphone,
  Sparkle,
  Star,
  Sun,
  Tag,
  Target,
  Trash2,
  TrendingDown,
  TrendingUp,
  TriangleAlert,
  Upload,
  User,
  UserRound,
  Users,
  Wallet,
  Wrench,
  X,
  Zap,
} from 'lucide';
import type { CSSProperties } from 'react';
import { useTranslate } from './i18n/react';
import { type ArtworkNode, nodeToPaths } from './icons/nodePaths';

const ARTWORK = {
  home: House,
  list: List,
  wallet: Wallet,
  tag: Tag,
  target: Target,
  pie: ChartPie,
  sync: RefreshCw,
  repeat: Repeat,
  users: Users,
  user: User,
  userRound: UserRound,
  settings: Settings,
  search: Search,
  plus: Plus,
  arrowDn: ArrowDown,
  arrowDnLeft: ArrowDownLeft,
  arrowRt: ArrowRight,
  arrowUp: ArrowUp,
  arrowUpRight: ArrowUpRight,
  check: Check,
  x: X,
  calendar: Calendar,
  filter: Funnel,
  dots: Ellipsis,
  card: CreditCard,
  bank: Landmark,
  gift: Gift,
  chart: ChartColumn,
  edit: Pencil,
  archive: Archive,
  history: History,
  filterX: FunnelX,
  mail: Mail,
  lock: Lock,
  bell: Bell,
  eye: Eye,
  eyeOff: EyeOff,
  chevronL: ChevronLeft,
  alert: TriangleAlert,
  cloud: Cloud,
  shield: Shield,
  monitor: Monitor,
  smartphone: Smartphone,
  globe: Globe,
  sun: Sun,
  moon: Moon,
  copy: Copy,
  scissors: Scissors,
  clipboard: Clipboard,
  star: Star,
  bulb: Lightbulb,
  wrench: Wrench,
  help: CircleQuestionMark,
  send: Send,
  camera: Camera,
  paperclip: Paperclip,
  trash: Trash2,
  exchange: ArrowLeftRight,
  folder: Folder,
  refresh: RotateCw,
  image: Image,
  file: File,
  qrCode: QrCode,
  shieldCheck: ShieldCheck,
  chevronD: ChevronDown,
  info: Info,
  externalLink: ExternalLink,
  briefcase: Briefcase,
  clock: Clock,
  clockArrowUp: ClockArrowUp,
  calendarClock: CalendarClock,
  alertCircle: CircleAlert,
  receiptText: ReceiptText,
  scale: Scale,
  fileText: FileText,
  fileSpreadsheet: FileSpreadsheet,
  trendingUp: TrendingUp,
  trendingDn: TrendingDown,
  download: Download,
  upload: Upload,
  zap: Zap,
  percent: Percent,
  bookOpen: BookOpen,
  receipt: Receipt,
  coins: Coins,
  arrowDownUp: ArrowDownUp,
  fileCheck: FileCheck,
  dotsV: EllipsisVertical,
  gripVertical: GripVertical,
  dbBroken: DatabaseZap,
  sparkle: Sparkle,
  calWeek: CalendarDays,
  calQuarter: CalendarFold,
  calYear: CalendarCheck2,
  calRange: CalendarRange,
} satisfies Record<string, ArtworkNode>;

export type AppIconName = keyof typeof ARTWORK;

export const APP_ICON_PATHS: Readonly<Record<AppIconName, readonly string[]>> = Object.fromEntries(
  Object.entries(ARTWORK).map(([name, node]) => [name, nodeToPaths(node)]),
) as unknown as Record<AppIconName, readonly string[]>;

export function isAppIconName(value: unknown): value is AppIconName {
  return typeof value === 'string' && Object.hasOwn(APP_ICON_PATHS, value);
}

export interface AppIconProps {
  name: AppIconName;
  size?: number;
  stroke?: string;
  strokeWidth?: number;
  className?: string;
  style?: CSSProperties;
}

/** An interface icon on the 24 × 24 grid; hidden from assistive technology. */
export function Icon({
  name,
  size = 20,
  stroke = 'currentColor',
  strokeWidth = 1.5,
  className,
  style,
}: AppIconProps) {
  const paths = APP_ICON_PATHS[name] ?? [];
  const colour = stroke !== 'currentColor' ? { color: stroke } : null;
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      style={colour ? { ...colour, ...style } : style}
      aria-hidden="true"
      focusable="false"
      data-icon={name}
    >
      {paths.map((d, i) => (
        // biome-ignore lint/suspicious/noArrayIndexKey: a drawing's paths never reorder
        <path key={i} d={d} />
      ))}
    </svg>
  );
}

export interface LogoProps {
  size?: number;
  showLabel?: boolean;
  mono?: boolean;
  color?: string;
  className?: string;
  style?: CSSProperties;
}

/** The brand mark: three stepped bars, with the brand name beside it. */
export function Logo({ size = 26, showLabel = true, mono = false, color, className, style }: LogoProps) {
  const t = useTranslate();
  const monoColour = color ?? 'currentColor';
  const bars: readonly [number, number, string, number][] = mono
    ? [
        [2, 6, monoColour, 0.55],
        [5, 13.5, monoColour, 0.78],
        [8, 21, monoColour, 1],
      ]
    : [
        [2, 6, 'var(--brand-300)', 0.55],
        [5, 13.5, 'var(--accent-500)', 0.85],
        [8, 21, 'var(--brand-500)', 1],
      ];
  return (
    <span className={['s-logo', className].filter(Boolean).join(' ')} style={style}>
      <svg width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
        {bars.map(([x, y, fill, opacity]) => (
          <rect key={y} x={x} y={y} width={22} height={5} rx={2.5} fill={fill} opacity={opacity} />
        ))}
      </svg>
      {showLabel ? (
        <span
          className="s-logo__label"
          style={{ fontSize: 0.78 * size, color: mono ? monoColour : 'var(--ink-1)' }}
        >
          {t('brand.name')}
        </span>
      ) : null}
    </span>
  );
}
