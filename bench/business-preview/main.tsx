// ?screen=taxes|passport|dashboard|receivables|analytics&theme=dark&regime=…: one business screen
// over fixed data. Nothing is stored and no host is needed.
import '@ui/styles.css';
import { type LocaleAdapter, LocaleProvider, type ThemeAdapter, ThemeProvider } from '@ui/index';
import { Suspense, useState } from 'react';
import { createRoot } from 'react-dom/client';
import type { BusinessAnalyticsData } from '../../web/business/analytics';
import { BusinessAnalyticsScreen } from '../../web/business/BusinessAnalyticsScreen';
import { BusinessDashboard } from '../../web/business/BusinessDashboard';
import type { CashFlowBucket } from '../../web/business/cash-flow';
import type { OpenPlannedItem, TopCounterparty } from '../../web/business/dashboard-data';
import { ReceivablesScreen } from '../../web/business/ReceivablesScreen';
import { TaxesScreen } from '../../web/business/TaxesScreen';
import {
  BusinessPassportForm,
  type BusinessPassportFormValue,
  EMPTY_PASSPORT_FORM_VALUE,
} from '../../web/tax/BusinessPassportForm';
import type { TaxRegime } from '../../web/tax/regimes';
import type { PeriodSums, TaxTotals } from '../../web/tax/tax-math';

const params = new URLSearchParams(location.search);
const theme = params.get('theme') === 'dark' ? 'dark' : 'light';
const screen = params.get('screen') ?? 'taxes';
const regime = (params.get('regime') ?? 'usn_income_minus_expenses') as TaxRegime | 'none';
const NOW = new Date(2026, 4, 20, 12).getTime();
const day = (m: number, d: number) => new Date(2026, m - 1, d).getTime();

const themeAdapter: ThemeAdapter = {
  load: async () => theme,
  save: async () => {},
  watchSystem: () => () => {},
  getSystem: () => theme,
};
const localeAdapter: LocaleAdapter = {
  load: async () => params.get('lang') ?? 'ru',
  save: async () => {},
  peek: () => params.get('lang') ?? 'ru',
};

const rub = (r: number) => Math.round(r * 100);
const months = [
  [420_000, 180_000],
  [380_000, 210_000],
  [510_000, 260_000],
  [460_000, 520_000],
  [300_000, 90_000],
].map(([i, e]) => ({ incomeMinor: rub(i!), expenseMinor: rub(e!) }));
while (months.length < 12) months.push({ incomeMinor: 0, expenseMinor: 0 });
// Part of the expense: the owner's contributions in March (and, with ?q=4, the rest of the
// year's in December) and the first quarter's tax paid in April.
const yearEnd = params.get('q') === '4';
const usn6 = regime === 'usn_income';
const firstQuarterTax = usn6 ? 63_600 : 99_000;
const taxMonths: PeriodSums[] = months.map((m, i) => ({
  ...m,
  ...(i === 2 ? { ownContributionsMinor: rub(15_000) } : {}),
  ...(i === 3 ? { regimeTaxMinor: rub(firstQuarterTax) } : {}),
}));
if (yearEnd) {
  taxMonths[6] = { incomeMinor: rub(200_000), expenseMinor: rub(40_000) };
  taxMonths[11] = { incomeMinor: 0, expenseMinor: rub(30_000), ownContributionsMinor: rub(30_000) };
}
const totals: TaxTotals = {
  year: 2026,
  incomeMinor: taxMonths.reduce((s, m) => s + m.incomeMinor, 0),
  expenseMinor: taxMonths.reduce((s, m) => s + m.expenseMinor, 0),
  months: taxMonths,
  quarter: yearEnd ? 4 : 2,
  month: yearEnd ? 11 : 4,
  taxPayments: [
    { atMs: day(4, 25), amountMinor: rub(firstQuarterTax) },
    // The third quarter's advance of the 6 % year, on its deadline; the second's was never paid.
    ...(yearEnd && usn6 ? [{ atMs: day(10, 28), amountMinor: rub(12_000) }] : []),
  ],
};
const screenNow = yearEnd ? new Date(2026, 11, 20, 12).getTime() : NOW;
const counterparties = [
  { id: 'a', name: 'ООО «Вектор»' },
  { id: 'b', name: 'ИП Карпов' },
  { id: 'c', name: 'Типография «Лист»' },
];
const categories = [
  { id: 'k1', name: 'Выручка', kind: 'income', icon: null, color: null, parent_id: null },
  { id: 'k2', name: 'Аренда', kind: 'expense', icon: null, color: null, parent_id: null },
];
const op = (id: string, kind: string, amount: number, d: number, status = 'completed') => ({
  id,
  kind,
  amount_minor: rub(amount),
  occurred_at: day(5, d),
  status,
  category_id: kind === 'income' ? 'k1' : 'k2',
  counterparty_id: kind === 'income' ? 'a' : 'c',
  account_id: 'acc',
  description: null,
});
const recent = [
  op('r1', 'income', 120_000, 19),
  op('r2', 'expense', -18_500, 18),
  op('r3', 'income', 60_000, 25, 'planned'),
];
const plan = (p: Partial<OpenPlannedItem> & { plannedTxId: string }): OpenPlannedItem => ({
  counterpartyId: 'a',
  kind: 'income',
  amountMinor: rub(120_000),
  closedAmount: 0,
  expectedAt: day(6, 5),
  description: null,
  recurringSeries: false,
  ...p,
});
const openPlanned = [
  plan({
    plannedTxId: 'p1',
    closedAmount: rub(40_000),
    expectedAt: day(5, 2),
    description: 'Аванс по договору №14',
  }),
  plan({ plannedTxId: 'p2', amountMinor: rub(60_000), recurringSeries: true }),
  plan({
    plannedTxId: 'p3',
    counterpartyId: 'b',
    kind: 'expense',
    amountMinor: -rub(35_000),
    expectedAt: day(5, 28),
  }),
  plan({
    plannedTxId: 'p4',
    counterpartyId: 'c',
    kind: 'expense',
    amountMinor: -rub(18_500),
    expectedAt: day(5, 12),
  }),
];
const buckets: CashFlowBucket[] = ['дек', 'янв', 'фев', 'мар', 'апр', 'май'].map((label, i) => ({
  label,
  shortLabel: label,
  start: new Date(2025, 11 + i, 1).getTime(),
  end: new Date(2025, 12 + i, 1).getTime(),
  income: rub([350_000, 420_000, 380_000, 510_000, 460_000, 300_000][i]!),
  expense: rub([200_000, 180_000, 210_000, 260_000, 520_000, 90_000][i]!),
  transferIn: 0,
  transferOut: 0,
  currencies: new Set(),
}));
const book = {
  id: 'b1',
  name: 'Студия',
  legal_name: params.get('blank') ? null : 'ИП Смирнова Анна Сергеевна',
  inn: params.get('blank') ? null : '500100732259',
  tax_regime: regime === 'none' ? null : regime,
  vat_enabled: 0,
};
const analytics: BusinessAnalyticsData = {
  state: (params.get('state') as BusinessAnalyticsData['state']) ?? 'full',
  subtitle: '2026 год',
  periodShortLabel: 'год',
  currency: 'RUB',
  incomeMinor: rub(2_070_000),
  expenseMinor: rub(1_260_000),
  profitMinor: rub(810_000),
  marginPct: 0.391,
  profitDeltaPct: 0.18,
  marginDeltaPp: 3.2,
  concentrationPct: 0.48,
  concentrationRisk: 'high',
  topClients: [
    {
      id: 'a',
      name: 'ООО «Вектор»',
      incomeMinor: rub(993_600),
      pct: 0.48,
      color: 'var(--chart-1)',
      risk: true,
    },
    {
      id: 'b',
      name: 'ИП Карпов',
      incomeMinor: rub(600_000),
      pct: 0.29,
      color: 'var(--chart-2)',
      risk: false,
    },
    {
      id: 'c',
      name: 'Типография «Лист»',
      incomeMinor: rub(300_000),
      pct: 0.145,
      color: 'var(--chart-3)',
      risk: false,
    },
  ],
  otherClients: { count: 4, incomeMinor: rub(176_400), pct: 0.085 },
  topExpenseCategories: [
    {
      id: 'r',
      name: 'Аренда',
      expenseMinor: rub(600_000),
      pct: 0.476,
      color: '#8a3a1f',
      colorId: 'terracotta',
    },
    { id: 's', name: 'Зарплата', expenseMinor: rub(450_000), pct: 0.357, color: '#345566', colorId: 'sky' },
  ],
  otherExpense: { expenseMinor: rub(210_000), pct: 0.167 },
  totalExpenseMinor: rub(1_260_000),
  avgPaymentCycleDays: 9,
  medianPaymentCycleDays: 7,
  paymentCycleBuckets: [
    { label: '0-3', from: 0, to: 3, count: 4, marked: false },
    { label: '4-7', from: 4, to: 7, count: 6, marked: true },
    { label: '8-14', from: 8, to: 14, count: 3, marked: false },
    { label: '15-21', from: 15, to: 21, count: 1, marked: false },
    { label: '22-30', from: 22, to: 30, count: 0, marked: false },
    { label: '30+', from: 31, to: null, count: 2, marked: false },
  ],
  latePaymentsCount: 2,
  paymentCycleDeltaDays: -3,
  pnlMonthly: ['январь', 'февраль', 'март', 'апрель'].map((label, i) => ({
    label,
    shortLabel: label.slice(0, 3),
    incomeMinor: months[i]!.incomeMinor,
    expenseMinor: months[i]!.expenseMinor,
    profitMinor: months[i]!.incomeMinor - months[i]!.expenseMinor,
  })),
  pnlGranularity: 'month',
  pnlRangeDurationDays: 140,
  bestMonth: { label: 'март', profitMinor: rub(250_000) },
  worstMonth: { label: 'апрель', deltaPct: -1.6 },
  taxRegime: 'usn_income',
  taxByQuarter: [
    { label: 'III·25', taxMinor: rub(61_000), paid: true },
    { label: 'IV·25', taxMinor: rub(74_000), paid: true },
    { label: 'I·26', taxMinor: rub(78_600), paid: true },
    { label: 'II·26', taxMinor: rub(45_600), paid: false },
  ],
  totalTaxMinor: rub(259_200),
  effectiveTaxRate: 0.06,
  observations: [
    {
      big: '48%',
      text: 'выручки от одного клиента — стоит подумать о диверсификации',
      icon: 'users',
      tone: 'warn',
    },
    {
      big: '+3 п.п.',
      text: 'маржинальность выросла за период — расходы растут медленнее выручки',
      icon: 'trendingUp',
      tone: 'pos',
    },
    {
      big: '12 → 9',
      text: 'дней — цикл оплаты сократился после ужесточения договоров',
      icon: 'clock',
      tone: 'pos',
    },
  ],
  monthsOfHistory: 8,
  availableYears: [2026, 2025],
  book: {} as BusinessAnalyticsData['book'],
};

function Passport() {
  const [value, setValue] = useState<BusinessPassportFormValue>({
    ...EMPTY_PASSPORT_FORM_VALUE,
    registered: params.get('blank') === null,
    legalName: 'ООО «Студия»',
    inn: '7707083894',
    taxRegime: 'usn6',
  });
  return (
    <div style={{ maxWidth: 640, padding: 'var(--s-6)' }}>
      <BusinessPassportForm
        value={value}
        onChange={setValue}
        accounts={[{ id: 'x', name: 'Расчётный', currency: 'RUB' }]}
        year={2026}
      />
    </div>
  );
}

function Screen() {
  const noop = () => undefined;
  const later = async () => undefined;
  switch (screen) {
    case 'passport':
      return <Passport />;
    case 'dashboard':
      return (
        <BusinessDashboard
          book={book}
          receivables={{ owedToMeMinor: rub(140_000), iOweMinor: rub(53_500) }}
          recent={params.get('blank') ? [] : recent}
          categories={categories}
          counterparties={counterparties}
          accounts={[{ id: 'acc', name: 'Расчётный' }]}
          topCounterparties={
            params.get('blank')
              ? []
              : counterparties.map((c, i) => ({
                  counterparty: c as unknown as TopCounterparty['counterparty'],
                  stats: {
                    totalIncomeMinor: rub([993_600, 600_000, 0][i]!),
                    totalExpenseMinor: -rub([0, 35_000, 18_500][i]!),
                  },
                }))
          }
          currency="RUB"
          cashFlowInitialBuckets={buckets}
          loadCashFlow={async () => buckets}
          taxTotals={totals}
          onOpenPassport={noop}
          onOpenReceivables={noop}
          onOpenTaxes={noop}
          onOpenOperations={noop}
          onNew={noop}
          now={NOW}
        />
      );
    case 'receivables':
      return (
        <ReceivablesScreen
          openPlanned={params.get('blank') ? [] : openPlanned}
          counterparties={counterparties}
          currency="RUB"
          nowMs={NOW}
          onOpenCounterparty={noop}
          onAddPlanned={noop}
          onCloseCounterparty={later}
          onClosePlanned={noop}
          onEditPlanned={noop}
        />
      );
    case 'analytics':
      return (
        <BusinessAnalyticsScreen
          book={{ name: 'Студия' }}
          data={analytics}
          periodState={{
            period: 'year',
            analyticsCustom: {
              granularity: 'year',
              year: 2026,
              weekIndex: 1,
              monthIndex: 0,
              quarterIndex: 0,
            },
            setPeriod: noop,
            setAnalyticsCustom: noop,
          }}
          onAddTransaction={noop}
          now={NOW}
        />
      );
    default:
      return (
        <TaxesScreen
          book={book}
          totals={totals}
          currency="RUB"
          onOpenPassport={noop}
          onApplyRegime={later}
          now={screenNow}
        />
      );
  }
}

const root = document.getElementById('root');
if (!root) throw new Error('#root not found');
createRoot(root).render(
  <ThemeProvider adapter={themeAdapter}>
    <LocaleProvider adapter={localeAdapter}>
      <Suspense fallback={null}>
        <div style={{ minHeight: '100vh', background: 'var(--paper)', color: 'var(--ink-1)' }}>
          <Screen />
        </div>
      </Suspense>
    </LocaleProvider>
  </ThemeProvider>,
);
