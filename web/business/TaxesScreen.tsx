// The "Налоги" tab of a business book: the regime choice when none is set, the tax of the
// simplified and professional-income regimes with their deadlines, and the VAT warning. Figures
// labelled for a quarter or a month are that quarter's or month's.
import { dayMonthIn } from '@base/dates';
import { NPD_COMPANY_TEXT } from '@tax/BusinessPassportForm';
import { isCompanyInn, isUsn, type TaxRegime } from '@tax/regimes';
import { type TaxTotals, taxIncomeOf, usnSchedule } from '@tax/tax-math';
import { millionsText, taxYearFigures, vatNoticeReached } from '@tax/tax-year';
import {
  Alert,
  Badge,
  Button,
  Card,
  currencySymbol,
  formatAmountRounded,
  formatMonthLong,
  Icon,
  Radio,
  ScreenHeader,
  type Translate,
  t as translate,
  useBusyAction,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { useState } from 'react';
import { monthNominative, romanQuarter } from './calendar-words';
import { dayMonthGenitive, usnDeadlines } from './deadlines';
import { leftOf, overpaymentOfAccount, regimeTaxCalendar, taxAccount } from './tax-calendar';
import { BreakdownCard, type Line, money, TaxCalendarCard, TaxHeroCard } from './tax-cards';
import { nextTaxPayment } from './tax-due';

export interface TaxesScreenProps {
  book: { tax_regime: TaxRegime | null; inn?: string | null };
  totals: TaxTotals;
  currency: string;
  onOpenPassport: () => void;
  onApplyRegime: (regime: TaxRegime) => Promise<void>;
  /** The current instant; the screen reads the clock when absent. */
  now?: number;
}

export const TAXES_TITLE = 'business.taxes.title';
export const NO_REGIME_SUBTITLE = 'business.taxes.noRegime';

// Russian writes a quarter in Roman numerals and names months in its own words.
const quarterWord = (q: number, locale: string) => (locale === 'ru' ? romanQuarter(q) : String(q));
const monthWord = (month: number, locale: string) =>
  locale === 'ru' ? monthNominative(month) : formatMonthLong(new Date(2000, month, 1).getTime(), locale);
const dueDay = (ms: number, locale: string) =>
  locale === 'ru' ? dayMonthGenitive(ms) : dayMonthIn(ms, locale);

export function taxesSubtitle(
  regime: TaxRegime | null,
  totals: TaxTotals,
  now: number,
  t: Translate = translate,
  locale = 'ru',
): string {
  const year = totals.year;
  const regimeName = regime ? t(`business.regime.${regime}`) : '';
  switch (regime) {
    case 'npd':
      return `${regimeName} · ${monthWord(totals.month, locale)} ${year}`;
    case 'usn_income':
    case 'usn_income_minus_expenses': {
      const quarter = new Date(now).getFullYear() === year ? totals.quarter : 1;
      return `${regimeName} · ${t('business.taxes.quarter', { quarter: quarterWord(quarter, locale) })} ${year}`;
    }
    case 'patent':
    case 'osn':
      return `${regimeName} · ${year}`;
    default:
      return t(NO_REGIME_SUBTITLE);
  }
}

export function TaxesScreen({
  book,
  totals,
  currency,
  onOpenPassport,
  onApplyRegime,
  now,
}: TaxesScreenProps) {
  useNamespace('summary');
  const t = useTranslate();
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const at = now ?? Date.now();
  const regime = book.tax_regime;
  const sym = currencySymbol(currency);
  const figures = taxYearFigures(totals.year);
  const income = taxIncomeOf(totals.months);
  // The self-employed and the patent are no VAT payers; their own income limits are warned instead.
  const vatWarning = isUsn(regime) && vatNoticeReached(income, totals.year);
  const millions = millionsText(figures.vatThresholdMinor);
  const limit =
    regime === 'npd'
      ? figures.npdIncomeLimitMinor
      : regime === 'patent'
        ? figures.patentIncomeLimitMinor
        : null;
  const limitNear = limit !== null && shareReached(income, limit, figures.vatNoticeShare);

  return (
    <div className={mobile ? 'biz-page biz-page--narrow' : 'biz-page'}>
      <ScreenHeader
        title={t(TAXES_TITLE)}
        subtitle={mobile ? undefined : taxesSubtitle(regime, totals, at, t, locale)}
      />
      {regime === null ? (
        <TaxRegimePicker
          onOpenPassport={onOpenPassport}
          onApplyRegime={onApplyRegime}
          company={isCompanyInn(book.inn)}
        />
      ) : null}
      {regime === 'osn' ? (
        <Alert tone="info" title={t('business.taxes.osn.title')}>
          {t('business.taxes.osn.body')}
        </Alert>
      ) : null}
      {vatWarning ? (
        <Alert tone="warn" title={t('business.taxes.vat.title', { income: money(income, 'RUB'), millions })}>
          {t('business.taxes.vat.body', { millions })}
        </Alert>
      ) : null}
      {limit !== null && limitNear ? (
        <RegimeLimitAlert regime={regime as 'npd' | 'patent'} incomeMinor={income} limitMinor={limit} />
      ) : null}
      {regime === 'usn_income' || regime === 'usn_income_minus_expenses' ? (
        <UsnTaxPanel
          regime={regime}
          totals={totals}
          currency={currency}
          sym={sym}
          mobile={mobile}
          now={at}
          company={isCompanyInn(book.inn)}
        />
      ) : null}
      {regime === 'npd' && isCompanyInn(book.inn) ? <Alert tone="warn">{NPD_COMPANY_TEXT}</Alert> : null}
      {regime === 'npd' ? <NpdTaxPanel totals={totals} currency={currency} now={at} /> : null}
      {regime === 'patent' ? (
        <Alert tone="biz" title={t('business.taxes.patent.title')}>
          {t('business.taxes.patent.body')}
        </Alert>
      ) : null}
    </div>
  );
}

const shareReached = (incomeMinor: number, limitMinor: number, [num, den]: readonly [number, number]) =>
  incomeMinor * den >= limitMinor * num;

/** The self-employed's 2,4 million (422-FZ art. 4 p. 2 pp. 8) and the patent's limit (art. 346.45 p. 6). */
function RegimeLimitAlert({
  regime,
  incomeMinor,
  limitMinor,
}: {
  regime: 'npd' | 'patent';
  incomeMinor: number;
  limitMinor: number;
}) {
  const millions = millionsText(limitMinor);
  const name = regime === 'npd' ? 'лимит НПД' : 'лимит патента';
  const passed = incomeMinor > limitMinor;
  const title = passed
    ? `Доход ${money(incomeMinor, 'RUB')} — ${name} ${millions} млн ₽ превышен`
    : `Доход ${money(incomeMinor, 'RUB')} из ${millions} млн (${name})`;
  const body =
    regime === 'npd'
      ? passed
        ? 'С превышением лимита право на НПД утрачено: доход сверх лимита облагается по другому режиму. Перейдите на УСН или ОСН в течение 20 дней (422-ФЗ, ст. 4 и 15).'
        : `При доходе больше ${millions} млн ₽ за год право на НПД утрачивается (422-ФЗ, ст. 4).`
      : passed
        ? 'С превышением лимита право на патент утрачено с начала срока его действия (ст. 346.45 НК РФ).'
        : `При доходе больше ${millions} млн ₽ за год право на патент утрачивается (ст. 346.45 НК РФ).`;
  return (
    <Alert tone={passed ? 'neg' : 'warn'} title={title}>
      {body}
    </Alert>
  );
}

function UsnTaxPanel({
  regime,
  totals,
  currency,
  sym,
  mobile,
  now,
  company,
}: {
  regime: 'usn_income' | 'usn_income_minus_expenses';
  totals: TaxTotals;
  currency: string;
  sym: string;
  mobile: boolean;
  now: number;
  company: boolean;
}) {
  const q = totals.quarter;
  const schedule = usnSchedule(regime, totals, { company });
  const f = schedule[q - 1]!;
  const own = { incomeMinor: f.quarterIncomeMinor };
  const t = useTranslate();
  const { locale } = useLocale();
  const label = t(`business.regime.${regime}`);
  const rate = regime === 'usn_income' ? '6%' : '15%';
  const deadline = usnDeadlines(totals.year, { company })[q - 1]!;
  // The fourth payment settles the year: named as the year's tax, never as a quarter's.
  const periodName =
    q === 4 ? t('business.taxes.year') : t('business.taxes.quarter', { quarter: quarterWord(q, locale) });
  const forWhat =
    q === 4
      ? t('business.taxes.forYear')
      : t('business.taxes.forQuarter', { quarter: quarterWord(q, locale) });
  const overpayment = q === 4 ? overpaymentOfAccount(regime, totals, { company }) : 0;
  // The money already on the account for this period waits for its deadline: the hero asks the rest.
  const period = taxAccount(regime, totals, now, { company }).current[q - 1]!;
  const waiting = Math.min(period.creditedMinor, period.amountMinor);
  const payable = leftOf(period);
  const ytd = q > 1;
  const deduction = f.deductionMinor > 0 ? `−${money(f.deductionMinor, currency)}` : money(0, currency);

  if (mobile) {
    const r = (m: number) => `${formatAmountRounded(m)} ${sym}`;
    const lines: Line[] =
      regime === 'usn_income'
        ? [
            { label: t('business.taxes.line.income'), value: r(own.incomeMinor) },
            { label: t('business.taxes.line.rate'), value: rate },
            { label: t(CONTRIBUTIONS_LABEL), value: f.deductionMinor > 0 ? `−${r(f.deductionMinor)}` : r(0) },
            { label: t('business.taxes.line.tax'), value: r(f.payableMinor), total: true },
          ]
        : [
            { label: t('business.taxes.line.income'), value: r(own.incomeMinor) },
            { label: t('business.taxes.line.expense'), value: r(f.quarterExpenseMinor) },
            { label: t('business.taxes.line.base'), value: r(f.baseMinor) },
            { label: t('business.taxes.line.rate'), value: rate },
            { label: t('business.taxes.line.tax'), value: r(f.payableMinor), total: true },
          ];
    if (waiting > 0) lines.push({ label: t(WAITING_LABEL), value: `−${r(waiting)}` });
    return (
      <>
        <section className="biz-hero s-biz-fill-card" aria-label={t(TAXES_TITLE)}>
          <div className="biz-hero__title">{t(TAXES_TITLE)}</div>
          <div className="biz-hero__amount" data-testid="tax-hero-amount">
            {r(payable)}
          </div>
          <div>
            <Badge tone="warn">{`${t('business.taxes.due', { date: dueDay(deadline.dateMs, locale) })} · ${forWhat}`}</Badge>
          </div>
        </section>
        <BreakdownCard lines={lines} />
        <YearSettlement overpayment={overpayment} reduction={f.advancesReductionMinor} format={r} />
      </>
    );
  }

  const m = (v: number) => money(v, currency);
  const lines: Line[] = [{ label: t('business.taxes.line.quarterIncome'), value: m(own.incomeMinor) }];
  if (regime === 'usn_income_minus_expenses')
    lines.push({ label: t('business.taxes.line.quarterExpense'), value: m(f.quarterExpenseMinor) });
  if (regime === 'usn_income') {
    if (ytd) lines.push({ label: t('business.taxes.line.ytdIncome'), value: m(f.ytdIncomeMinor) });
  } else {
    lines.push({
      label: ytd ? t('business.taxes.line.ytdBase') : t('business.taxes.line.baseFull'),
      value: m(f.baseMinor),
    });
  }
  lines.push({
    label: ytd ? t('business.taxes.line.ytdTax', { rate }) : t('business.taxes.line.taxRate', { rate }),
    value: m(f.taxMinor),
  });
  if (regime === 'usn_income') {
    lines.push({
      label: t(CONTRIBUTIONS_LABEL),
      value: deduction,
      ...(f.halfCap && f.contributionsMinor > f.deductionMinor ? { note: t(HALF_CAP_NOTE) } : {}),
    });
  }
  if (q === 4 && regime === 'usn_income_minus_expenses' && f.minTaxApplied) {
    lines.push({
      label: t('business.taxes.line.minimum'),
      value: m(f.minimumMinor),
      note: t('business.taxes.line.applied'),
    });
  }
  if (ytd)
    lines.push({
      label: t('business.taxes.line.earlier'),
      value: f.earlierMinor > 0 ? `−${m(f.earlierMinor)}` : m(0),
    });
  if (waiting > 0) lines.push({ label: t(WAITING_LABEL), value: `−${m(waiting)}` });
  lines.push({ label: t('business.taxes.line.payable'), value: m(payable), total: true });

  return (
    <>
      <TaxHeroCard
        title={t('business.taxes.hero.usn', { regime: label, period: periodName })}
        amount={m(payable)}
        subtitle={`${t('business.taxes.due', { date: dueDay(deadline.dateMs, locale) })} · ${forWhat}`}
      />
      <BreakdownCard lines={lines} />
      <YearSettlement overpayment={overpayment} reduction={f.advancesReductionMinor} format={m} />
      <TaxCalendarCard
        title={`${t('business.taxes.calendar')} · ${totals.year}`}
        currency={currency}
        items={regimeTaxCalendar(regime, totals, now, { company })}
      />
    </>
  );
}

/** The self-employed's one-off deduction of 10 000 ₽: 3 % and 4 % instead of 4 % and 6 % until used. */
export const NPD_DEDUCTION_LABEL = 'business.taxes.npd.deduction';
export const NPD_DEDUCTION_NOTE = 'business.taxes.npd.deductionNote';
/** Money paid ahead, waiting on the tax account for the period's deadline. */
export const WAITING_LABEL = 'business.taxes.waiting';
export const CONTRIBUTIONS_LABEL = 'business.taxes.contributions';
export const HALF_CAP_NOTE = 'business.taxes.halfCap';
/** Money paid for the year beyond its tax. */
export const OVERPAYMENT_LABEL = 'business.taxes.overpayment';
/** The advances owed beyond the year's tax: the declaration reduces them, paid or not. */
export const ADVANCES_REDUCTION_LABEL = 'business.taxes.advancesReduction';

function YearSettlement({
  overpayment,
  reduction,
  format,
}: {
  overpayment: number;
  reduction: number;
  format: (minor: number) => string;
}) {
  const t = useTranslate();
  if (overpayment <= 0 && reduction <= 0) return null;
  return (
    <Alert tone="info">
      <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
        {overpayment > 0 ? (
          <span data-testid="tax-overpayment">{`${t(OVERPAYMENT_LABEL)}${format(overpayment)}`}</span>
        ) : null}
        {reduction > 0 ? (
          <span data-testid="tax-advances-reduction">{`${t(ADVANCES_REDUCTION_LABEL)}${format(reduction)}`}</span>
        ) : null}
      </div>
    </Alert>
  );
}

/** The professional-income tax of the next deadline: last month's until its 28th is over. */
function NpdTaxPanel({ totals, currency, now }: { totals: TaxTotals; currency: string; now: number }) {
  const t = useTranslate();
  const { locale } = useLocale();
  const { due, npd, estimate, waitingMinor } = nextTaxPayment('npd', totals, now);
  const month = npd ? monthWord(npd.month, locale) : '';
  const payable = estimate?.amountMinor ?? 0;
  const m = (v: number) => money(v, currency);
  const lines: Line[] = [
    { label: t('business.taxes.npd.income', { month }), value: m(npd?.incomeMinor ?? 0) },
    { label: t('business.taxes.npd.individuals'), value: m(npd?.individualIncomeMinor ?? 0) },
    { label: t('business.taxes.npd.companies'), value: m(npd?.companyIncomeMinor ?? 0) },
    { label: t('business.taxes.line.tax'), value: m(npd?.fullTaxMinor ?? 0) },
  ];
  if (npd && npd.deductionMinor > 0)
    lines.push({
      label: t(NPD_DEDUCTION_LABEL),
      value: `−${m(npd.deductionMinor)}`,
      note: t(NPD_DEDUCTION_NOTE),
    });
  if (npd && npd.carriedInMinor > 0)
    lines.push({ label: t('business.taxes.line.carriedIn'), value: m(npd.carriedInMinor) });
  if (npd && npd.carriedOutMinor > 0)
    lines.push({
      label: t('business.taxes.line.carriedOut'),
      value: `−${m(npd.carriedOutMinor)}`,
    });
  if (waitingMinor > 0) lines.push({ label: t(WAITING_LABEL), value: `−${m(waitingMinor)}` });
  lines.push({ label: t('business.taxes.line.payable'), value: m(payable), total: true });
  return (
    <>
      <TaxHeroCard
        title={t('business.taxes.npd.hero', { month })}
        amount={m(payable)}
        subtitle={t('business.taxes.npd.due', { date: dueDay(due.dateMs, locale) })}
      />
      <BreakdownCard lines={lines} />
      <TaxCalendarCard
        title={t('business.taxes.npd.calendar')}
        currency={currency}
        items={regimeTaxCalendar('npd', totals, now)}
      />
    </>
  );
}

type YearFigures = { vat: string; npd: string };

// Labels and hints are dictionary keys; a hint takes the year's figures.
const PICKER_REGIMES: readonly TaxRegime[] = [
  'npd',
  'usn_income',
  'usn_income_minus_expenses',
  'patent',
  'osn',
];

const WHAT_APPEARS = ['payable', 'breakdown', 'calendar', 'alert'] as const;

export function TaxRegimePicker({
  onOpenPassport,
  onApplyRegime,
  year = new Date().getFullYear(),
  company = false,
}: {
  onOpenPassport: () => void;
  onApplyRegime: (regime: TaxRegime) => Promise<void>;
  year?: number;
  /** A company (10-digit INN) cannot be self-employed: that choice is shut, with the reason. */
  company?: boolean;
}) {
  const t = useTranslate();
  const [choice, setChoice] = useState<TaxRegime>('usn_income');
  const [apply, busy] = useBusyAction(onApplyRegime);
  const figures = taxYearFigures(year);
  const yearFigures: YearFigures = {
    vat: millionsText(figures.vatThresholdMinor),
    npd: millionsText(figures.npdIncomeLimitMinor),
  };
  return (
    <>
      <Alert
        tone="biz"
        title={t('business.taxes.picker.passport.title')}
        actions={
          <Button size="sm" onClick={onOpenPassport}>
            {t('business.taxes.picker.passport.cta')}
          </Button>
        }
      >
        {t('business.taxes.picker.passport.body')}
      </Alert>
      <div className="biz-dashed">
        <div className="biz-stack">
          <h2 className="t-h4">{t('business.taxes.picker.appears.heading')}</h2>
          {WHAT_APPEARS.map((w) => (
            <div key={w} className="biz-row t-body">
              <Icon name="check" size={16} className="biz-pos" />
              <span>
                <strong>{t(`business.taxes.picker.appears.${w}.title`)}</strong> —{' '}
                <span className="biz-muted">{t(`business.taxes.picker.appears.${w}.text`)}</span>
              </span>
            </div>
          ))}
        </div>
      </div>
      <Card>
        <div className="biz-stack">
          <h2 className="t-h4">{t('business.taxes.picker.heading')}</h2>
          {PICKER_REGIMES.map((r) => (
            <Radio
              key={r}
              name="tax-regime"
              label={t(`business.taxes.picker.${r}.label`)}
              hint={
                company && r === 'npd' ? NPD_COMPANY_TEXT : t(`business.taxes.picker.${r}.hint`, yearFigures)
              }
              checked={choice === r}
              disabled={company && r === 'npd'}
              onClick={() => setChoice(r)}
            />
          ))}
          <Button
            full
            loading={busy}
            onClick={() => {
              // The root controller reports a failure; the picker stays for another try.
              apply(choice).catch(() => undefined);
            }}
          >
            {t('business.taxes.picker.apply')}
          </Button>
        </div>
      </Card>
    </>
  );
}
