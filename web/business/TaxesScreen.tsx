// The "Налоги" tab of a business book: the regime choice when none is set, the tax of the
// simplified and professional-income regimes with their deadlines, and the VAT warning. Figures
// labelled for a quarter or a month are that quarter's or month's.
import { NPD_COMPANY_TEXT } from '@tax/BusinessPassportForm';
import { isCompanyInn, isUsn, TAX_REGIME_LABELS, type TaxRegime } from '@tax/regimes';
import { type TaxTotals, taxIncomeOf, usnSchedule } from '@tax/tax-math';
import { millionsText, taxYearFigures, vatNoticeReached } from '@tax/tax-year';
import {
  Alert,
  Badge,
  Button,
  Card,
  currencySymbol,
  formatAmountRounded,
  Icon,
  Radio,
  useBusyAction,
  useIsMobile,
} from '@ui/index';
import { useState } from 'react';
import { monthNominative, romanQuarter } from './calendar-words';
import { dayMonthGenitive, usnDeadlines } from './deadlines';
import { BreakdownCard, type Line, money, PageHeader, TaxCalendarCard, TaxHeroCard } from './parts';
import { leftOf, overpaymentOfAccount, regimeTaxCalendar, taxAccount } from './tax-calendar';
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

export const TAXES_TITLE = 'Налоги';
export const NO_REGIME_SUBTITLE = 'Налоговый режим не задан';

export function taxesSubtitle(regime: TaxRegime | null, totals: TaxTotals, now: number): string {
  const year = totals.year;
  switch (regime) {
    case 'npd':
      return `НПД · ${monthNominative(totals.month)} ${year}`;
    case 'usn_income':
    case 'usn_income_minus_expenses': {
      const quarter = new Date(now).getFullYear() === year ? totals.quarter : 1;
      return `${TAX_REGIME_LABELS[regime]} · ${romanQuarter(quarter)} квартал ${year}`;
    }
    case 'patent':
      return `Патент · ${year}`;
    case 'osn':
      return `ОСН · ${year}`;
    default:
      return NO_REGIME_SUBTITLE;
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
      <PageHeader title={TAXES_TITLE} subtitle={mobile ? undefined : taxesSubtitle(regime, totals, at)} />
      {regime === null ? (
        <TaxRegimePicker
          onOpenPassport={onOpenPassport}
          onApplyRegime={onApplyRegime}
          company={isCompanyInn(book.inn)}
        />
      ) : null}
      {regime === 'osn' ? (
        <Alert tone="info" title="ОСН пока не поддержан">
          Поддержка ОСН (налог на прибыль + НДС) появится в следующих обновлениях. Используйте бухгалтерское
          ПО или сводки от бухгалтера.
        </Alert>
      ) : null}
      {vatWarning ? (
        <Alert
          tone="warn"
          title={`Доход ${money(income, 'RUB')} из ${millions} млн (порог освобождения от НДС)`}
        >
          {`При превышении ${millions} млн ₽ вы становитесь плательщиком НДС. Квор.ва пока не считает НДС автоматически — нужно учитывать вручную.`}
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
        <Alert tone="biz" title="Введите стоимость патента">
          В MVP стоимость патента берётся из настройки книги (отложено). Пока укажите её вручную через
          бухгалтерию или калькулятор ФНС.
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
  const label = TAX_REGIME_LABELS[regime];
  const rate = regime === 'usn_income' ? '6%' : '15%';
  const deadline = usnDeadlines(totals.year, { company })[q - 1]!;
  // The fourth payment settles the year: named as the year's tax, never as a quarter's.
  const periodName = q === 4 ? 'год' : `${romanQuarter(q)} квартал`;
  const forWhat = q === 4 ? 'налог за год' : `аванс за ${romanQuarter(q)} квартал`;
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
            { label: 'Доход', value: r(own.incomeMinor) },
            { label: 'Ставка', value: rate },
            { label: CONTRIBUTIONS_LABEL, value: f.deductionMinor > 0 ? `−${r(f.deductionMinor)}` : r(0) },
            { label: 'Налог', value: r(f.payableMinor), total: true },
          ]
        : [
            { label: 'Доход', value: r(own.incomeMinor) },
            { label: 'Расход', value: r(f.quarterExpenseMinor) },
            { label: 'База', value: r(f.baseMinor) },
            { label: 'Ставка', value: rate },
            { label: 'Налог', value: r(f.payableMinor), total: true },
          ];
    if (waiting > 0) lines.push({ label: WAITING_LABEL, value: `−${r(waiting)}` });
    return (
      <>
        <section className="biz-hero s-biz-fill-card" aria-label="Налоги">
          <div className="biz-hero__title">Налоги</div>
          <div className="biz-hero__amount" data-testid="tax-hero-amount">
            {r(payable)}
          </div>
          <div>
            <Badge tone="warn">{`до ${dayMonthGenitive(deadline.dateMs)} · ${forWhat}`}</Badge>
          </div>
        </section>
        <BreakdownCard lines={lines} />
        <YearSettlement overpayment={overpayment} reduction={f.advancesReductionMinor} format={r} />
      </>
    );
  }

  const m = (v: number) => money(v, currency);
  const lines: Line[] = [{ label: 'Доход за квартал', value: m(own.incomeMinor) }];
  if (regime === 'usn_income_minus_expenses')
    lines.push({ label: 'Расход за квартал', value: m(f.quarterExpenseMinor) });
  if (regime === 'usn_income') {
    if (ytd) lines.push({ label: 'Доход с начала года', value: m(f.ytdIncomeMinor) });
  } else {
    lines.push({
      label: ytd ? 'База с начала года (доход − расход)' : 'База (доход − расход)',
      value: m(f.baseMinor),
    });
  }
  lines.push({ label: ytd ? `Налог ${rate} с начала года` : `Налог ${rate}`, value: m(f.taxMinor) });
  if (regime === 'usn_income') {
    lines.push({
      label: CONTRIBUTIONS_LABEL,
      value: deduction,
      ...(f.halfCap && f.contributionsMinor > f.deductionMinor ? { note: HALF_CAP_NOTE } : {}),
    });
  }
  if (q === 4 && regime === 'usn_income_minus_expenses' && f.minTaxApplied) {
    lines.push({ label: 'Минимальный 1% от дохода', value: m(f.minimumMinor), note: 'применён' });
  }
  if (ytd)
    lines.push({
      label: 'Начислено за прошлые кварталы',
      value: f.earlierMinor > 0 ? `−${m(f.earlierMinor)}` : m(0),
    });
  if (waiting > 0) lines.push({ label: WAITING_LABEL, value: `−${m(waiting)}` });
  lines.push({ label: '= К уплате', value: m(payable), total: true });

  return (
    <>
      <TaxHeroCard
        title={`К уплате · ${label} за ${periodName}`}
        amount={m(payable)}
        subtitle={`до ${dayMonthGenitive(deadline.dateMs)} · ${forWhat}`}
      />
      <BreakdownCard lines={lines} />
      <YearSettlement overpayment={overpayment} reduction={f.advancesReductionMinor} format={m} />
      <TaxCalendarCard
        title={`Календарь налоговых сроков · ${totals.year}`}
        currency={currency}
        items={regimeTaxCalendar(regime, totals, now, { company })}
      />
    </>
  );
}

/** The self-employed's one-off deduction of 10 000 ₽: 3 % and 4 % instead of 4 % and 6 % until used. */
export const NPD_DEDUCTION_LABEL = 'Налоговый вычет';
export const NPD_DEDUCTION_NOTE = '1% с физлиц, 2% с юрлиц и ИП, пока не исчерпаны 10 000 ₽';
/** Money paid ahead, waiting on the tax account for the period's deadline. */
export const WAITING_LABEL = 'Уже на налоговом счёте';
export const CONTRIBUTIONS_LABEL = 'Страховые взносы к вычету';
export const HALF_CAP_NOTE = 'не более 50% налога';
/** Money paid for the year beyond its tax. */
export const OVERPAYMENT_LABEL = 'Переплата за год: ';
/** The advances owed beyond the year's tax: the declaration reduces them, paid or not. */
export const ADVANCES_REDUCTION_LABEL = 'Авансы к уменьшению по декларации: ';

function YearSettlement({
  overpayment,
  reduction,
  format,
}: {
  overpayment: number;
  reduction: number;
  format: (minor: number) => string;
}) {
  if (overpayment <= 0 && reduction <= 0) return null;
  return (
    <Alert tone="info">
      <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
        {overpayment > 0 ? (
          <span data-testid="tax-overpayment">{`${OVERPAYMENT_LABEL}${format(overpayment)}`}</span>
        ) : null}
        {reduction > 0 ? (
          <span data-testid="tax-advances-reduction">{`${ADVANCES_REDUCTION_LABEL}${format(reduction)}`}</span>
        ) : null}
      </div>
    </Alert>
  );
}

/** The professional-income tax of the next deadline: last month's until its 28th is over. */
function NpdTaxPanel({ totals, currency, now }: { totals: TaxTotals; currency: string; now: number }) {
  const { due, npd, estimate, waitingMinor } = nextTaxPayment('npd', totals, now);
  const month = npd ? monthNominative(npd.month) : '';
  const payable = estimate?.amountMinor ?? 0;
  const m = (v: number) => money(v, currency);
  const lines: Line[] = [
    { label: `Доход за ${month}`, value: m(npd?.incomeMinor ?? 0) },
    { label: 'С физлиц · 4%', value: m(npd?.individualIncomeMinor ?? 0) },
    { label: 'С юрлиц и ИП · 6%', value: m(npd?.companyIncomeMinor ?? 0) },
    { label: 'Налог', value: m(npd?.fullTaxMinor ?? 0) },
  ];
  if (npd && npd.deductionMinor > 0)
    lines.push({ label: NPD_DEDUCTION_LABEL, value: `−${m(npd.deductionMinor)}`, note: NPD_DEDUCTION_NOTE });
  if (npd && npd.carriedInMinor > 0)
    lines.push({ label: 'Перенесено с прошлых месяцев', value: m(npd.carriedInMinor) });
  if (npd && npd.carriedOutMinor > 0)
    lines.push({
      label: 'Меньше 100 ₽ — переносится на следующий месяц',
      value: `−${m(npd.carriedOutMinor)}`,
    });
  if (waitingMinor > 0) lines.push({ label: WAITING_LABEL, value: `−${m(waitingMinor)}` });
  lines.push({ label: '= К уплате', value: m(payable), total: true });
  return (
    <>
      <TaxHeroCard
        title={`К уплате · НПД за ${month}`}
        amount={m(payable)}
        subtitle={`Срок — до ${dayMonthGenitive(due.dateMs)}`}
      />
      <BreakdownCard lines={lines} />
      <TaxCalendarCard
        title="Календарь · ежемесячно"
        currency={currency}
        items={regimeTaxCalendar('npd', totals, now)}
      />
    </>
  );
}

type YearFigures = { vat: string; npd: string };

const PICKER_REGIMES: readonly { regime: TaxRegime; label: string; hint: (y: YearFigures) => string }[] = [
  {
    regime: 'npd',
    label: 'Самозанятый (НПД)',
    hint: ({ npd }) => `4% с физлиц / 6% с юр.лиц · до ${npd} млн ₽/год`,
  },
  {
    regime: 'usn_income',
    label: 'ИП на УСН 6% (доходы)',
    hint: ({ vat }) => `6% с дохода · без НДС при доходе до ${vat} млн ₽/год`,
  },
  {
    regime: 'usn_income_minus_expenses',
    label: 'ИП на УСН 15%',
    hint: () => '15% с разницы «Доходы − Расходы»',
  },
  { regime: 'patent', label: 'Патент', hint: () => 'Фиксированная стоимость патента' },
  { regime: 'osn', label: 'ОСН', hint: () => 'НДС + налог на прибыль / НДФЛ' },
];

const WHAT_APPEARS: readonly [string, string][] = [
  ['К уплате за квартал', 'крупная сумма + дата срока'],
  ['Разбивка', 'доход × ставка − вычеты'],
  ['Календарь сроков', 'на год вперёд с отметками'],
  ['Алерт при росте дохода', 'приближение к порогу НДС'],
];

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
        title="Заполните реквизиты, чтобы получить расчёт налога"
        actions={
          <Button size="sm" onClick={onOpenPassport}>
            Заполнить
          </Button>
        }
      >
        ИНН, налоговый режим и расчётный счёт. Около 2 минут.
      </Alert>
      <div className="biz-dashed">
        <div className="biz-stack">
          <h2 className="t-h4">Что появится здесь</h2>
          {WHAT_APPEARS.map(([title, text]) => (
            <div key={title} className="biz-row t-body">
              <Icon name="check" size={16} className="biz-pos" />
              <span>
                <strong>{title}</strong> — <span className="biz-muted">{text}</span>
              </span>
            </div>
          ))}
        </div>
      </div>
      <Card>
        <div className="biz-stack">
          <h2 className="t-h4">Какой режим у вас?</h2>
          {PICKER_REGIMES.map((r) => (
            <Radio
              key={r.regime}
              name="tax-regime"
              label={r.label}
              hint={company && r.regime === 'npd' ? NPD_COMPANY_TEXT : r.hint(yearFigures)}
              checked={choice === r.regime}
              disabled={company && r.regime === 'npd'}
              onClick={() => setChoice(r.regime)}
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
            Применить режим
          </Button>
        </div>
      </Card>
    </>
  );
}
