// The reports of a business book: the catalogue the screen shows and the labels the dialog uses.
import type { AppIconName } from '@ui/app-icons';

export type ReportId =
  | 'kudir-usn6'
  | 'kudir-usn15'
  | 'npd-registry'
  | 'pnl'
  | 'cashflow'
  | 'counterparties'
  | 'reconciliation'
  | 'transactions-extended';

export type ReportGroup = 'compliance' | 'management' | 'documents';

export interface ReportCatalogEntry {
  id: ReportId;
  group: ReportGroup;
  icon: AppIconName;
  title: string;
  description: string;
  bullets: readonly [string, string, string];
  regimes?: readonly string[];
  needsCounterparty?: boolean;
}

export const REPORT_CATALOG: readonly ReportCatalogEntry[] = [
  {
    id: 'kudir-usn6',
    group: 'compliance',
    icon: 'bookOpen',
    title: 'КУДиР · УСН 6%',
    description: 'Книга учёта доходов для УСН «доходы». Раздел I и Раздел IV.',
    bullets: [
      'Раздел I — все доходы по датам',
      'Раздел IV — страховые взносы для вычета',
      'Итоги нарастающим итогом',
    ],
    regimes: ['usn_income'],
  },
  {
    id: 'kudir-usn15',
    group: 'compliance',
    icon: 'bookOpen',
    title: 'КУДиР · УСН 15%',
    description: 'Книга учёта доходов и расходов. Расчёт минимального налога 1%.',
    bullets: ['Раздел I — доходы и расходы', 'Расчёт налогооблагаемой базы', 'Налог 15% vs минимальный 1%'],
    regimes: ['usn_income_minus_expenses'],
  },
  {
    id: 'npd-registry',
    group: 'compliance',
    icon: 'receipt',
    title: 'Реестр сделок · НПД',
    description: 'Доходы самозанятого с разбивкой 4% и 6%. Контроль лимита 2,4 млн ₽.',
    bullets: ['Все доходы за период', 'Налог по ставкам 4% и 6%', 'Прогресс к годовому лимиту'],
    regimes: ['npd'],
  },
  {
    id: 'pnl',
    group: 'management',
    icon: 'trendingUp',
    title: 'P&L · прибыли и убытки',
    description: 'Доходы и расходы по категориям, валовая прибыль, маржинальность по месяцам.',
    bullets: ['Доход по статьям', 'Расход по статьям', 'Прибыль и маржа %'],
  },
  {
    id: 'cashflow',
    group: 'management',
    icon: 'arrowDownUp',
    title: 'ОДДС · движение денег',
    description: 'Состояние счетов на начало и конец, поступления и выплаты по группам.',
    bullets: ['Сальдо счетов', 'Поступления и выплаты', 'Чистый денежный поток'],
  },
  {
    id: 'counterparties',
    group: 'management',
    icon: 'users',
    title: 'Отчёт по контрагентам',
    description: 'Доход и расход по каждому контрагенту, открытые обязательства, сальдо.',
    bullets: ['Доход и расход за период', 'Дебиторка и кредиторка', 'Сальдо по каждому'],
  },
  {
    id: 'reconciliation',
    group: 'documents',
    icon: 'fileCheck',
    title: 'Акт сверки',
    description: 'Стандартный акт сверки с контрагентом. Готов к отправке.',
    bullets: ['Сальдо на начало и конец', 'Все операции за период', 'Место для подписей'],
    needsCounterparty: true,
  },
  {
    id: 'transactions-extended',
    group: 'documents',
    icon: 'list',
    title: 'Реестр операций',
    description: 'Расширенный экспорт с выбором колонок: ИНН, КПП, НДС, статус.',
    bullets: ['Гибкий выбор колонок', 'Фильтр по контрагенту', 'Плановые и фактические'],
  },
];

export const catalogEntry = (id: string): ReportCatalogEntry | undefined =>
  REPORT_CATALOG.find((e) => e.id === id);

export const REPORT_REGIME_LABELS: Record<string, string> = {
  usn_income: 'УСН 6%',
  usn_income_minus_expenses: 'УСН 15%',
  npd: 'НПД',
  patent: 'Патент',
  osn: 'ОСН',
};

export const regimeLabel = (code: string) => REPORT_REGIME_LABELS[code] ?? code;

export type ReportFormat = 'xlsx' | 'csv';
export type ReportPeriodPreset = 'month' | 'quarter' | 'half' | 'year';

/** Both ends included. */
export interface ReportPeriod {
  fromAt: number;
  toAt: number;
}

export interface ReportParams {
  groupBy?: 'month' | 'quarter' | 'period';
  counterpartyId?: string | null;
  baseNameOverride?: string | null;
}

export interface ReportFlowParams {
  period: ReportPeriod;
  periodPreset: ReportPeriodPreset | null;
  format: ReportFormat;
  groupBy: 'month' | 'quarter' | 'period' | null;
  counterpartyId: string | null;
  baseNameOverride: string | null;
}

export const FILE_NAME_REFUSED = 'Имя файла не может быть «.» или «..» и не может содержать «/»';

/** Why a typed file name is refused, or null when it is usable. */
export function fileNameProblem(text: string | null | undefined): string | null {
  const t = (text ?? '').trim();
  if (t === '.' || t === '..' || t.includes('/') || t.includes('\u0000')) return FILE_NAME_REFUSED;
  return null;
}
