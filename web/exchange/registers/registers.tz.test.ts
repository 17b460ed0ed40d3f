import { loadTaxTotals } from '@business/dashboard-data';
import { freshStore } from '@data/testing';
import type { Db } from '@repositories/statements';
import { contexts } from '@repositories/testing';
import { npdSchedule, usnSchedule } from '@tax/tax-math';
import { beforeEach, describe, expect, it } from 'vitest';
import { decode, readXlsx } from '../export/testing';
import {
  buildKudirUsn6Report,
  buildKudirUsn15Report,
  buildNpdRegistryReport,
  computeUsn15Tax,
  KUDIR_SECTION_IV_MISSING,
  KudirUsn6RegimeError,
  KudirUsn15RegimeError,
  NpdRegisterRegimeError,
} from './kudir';
import { joinCsvFiles, renderReportFile, reportToCsvFiles, sheetNames, slugify } from './render';
import type { BusinessReport } from './report';
import { businessBook, local, period } from './testing';

const { ctx } = contexts('device-registers');
const GENERATED = Date.UTC(2026, 11, 20, 9, 30);
const YEAR = period([2026, 1, 1], [2026, 12, 31]);

let db: Db;
beforeEach(async () => {
  db = (await freshStore()).db;
});

const pick = (report: BusinessReport, section: number, keys: string[]) =>
  report.sections[section]?.rows.map((r) => keys.map((k) => r[k] ?? null));

describe('КУДиР УСН 6 %', () => {
  it('puts the quarter subtotals around income of the third quarter only, leaving out owner money and the next year', async () => {
    const b = await businessBook(db, ctx, 'usn_income', { legalName: 'ИП Петрова', inn: '500100732259' });
    const client = await b.counterparty({ name: 'Ромашка', inn: ' 7707083893 ' });
    const sales = await b.category('Продажи', 'income');
    await b.op('income', 1000.1, local(2026, 7, 1, 0, 5), {
      counterpartyId: client.id,
      categoryId: sales.id,
      description: ' Счёт 12 ',
    });
    await b.op('income', 2000.2, local(2026, 9, 30, 23, 50));
    await b.op('expense', 500, local(2026, 8, 1));
    await b.crossBook(300_000, local(2026, 8, 2));
    // After the year of the period's start: a register of one year only.
    await b.op('income', 7, local(2027, 1, 10));
    const report = await buildKudirUsn6Report({
      db,
      book: await b.book(),
      fromAt: YEAR.fromAt,
      toAt: period([2027, 1, 1], [2027, 12, 31]).toAt,
      generatedAtMs: GENERATED,
    });
    expect(report.meta).toMatchObject({ reportType: 'kudir-usn6', title: 'КУДиР · УСН 6% · 2026' });
    expect(
      pick(report, 0, ['no', 'date', 'docNo', 'content', 'counterparty', 'inn', 'income', 'expense']),
    ).toEqual([
      [null, null, null, 'Итого за I квартал', null, null, 0, null],
      [null, null, null, 'Итого за I полугодие', null, null, 0, null],
      // Each value under its own header: the description is the content, not a document number.
      [1, '01.07.2026', '—', 'Счёт 12', 'Ромашка', '7707083893', 1000.1, '—'],
      [2, '30.09.2026', '—', '—', '—', '—', 2000.2, '—'],
      [null, null, null, 'Итого за 9 месяцев', null, null, 3000.3, null],
      [null, null, null, 'Итого за год', null, null, 3000.3, null],
    ]);
    expect(report.sections[1]?.rows).toEqual([{ period: KUDIR_SECTION_IV_MISSING }]);
  });

  it('sums the insurance of the seeded category per quarter, cumulatively', async () => {
    const b = await businessBook(db, ctx, 'usn_income');
    const taxes = await b.category('Налоги и сборы', 'expense');
    const insurance = await b.category('Страховые взносы ИП', 'expense', taxes.id);
    const other = await b.category('Страховые взносы ИП', 'expense');
    await b.op('expense', 10_000, local(2026, 3, 31, 23, 59), { categoryId: insurance.id });
    await b.op('expense', 5_000.5, local(2026, 10, 1, 0, 1), { categoryId: insurance.id });
    await b.op('expense', 999, local(2026, 5, 1), { categoryId: other.id });
    const report = await buildKudirUsn6Report({
      db,
      book: await b.book(),
      ...YEAR,
      generatedAtMs: GENERATED,
    });
    expect(pick(report, 1, ['no', 'period', 'selfInsurance', 'totalDeduction', 'tradeFee'])).toEqual([
      [1, 'Итого за I квартал', 10_000, 10_000, 0],
      [2, 'Итого за I полугодие', 10_000, 10_000, 0],
      [3, 'Итого за 9 месяцев', 10_000, 10_000, 0],
      [4, 'Итого за год', 15_000.5, 15_000.5, 0],
    ]);
    // No income at all: the four subtotals alone.
    expect(report.sections[0]?.rows.map((r) => r.income)).toEqual([0, 0, 0, 0]);
  });
});

describe('КУДиР УСН 6 %, section IV with employees', () => {
  it('puts each payment in its column and the totals with them, the half cap left to the tax', async () => {
    const b = await businessBook(db, ctx, 'usn_income');
    const taxes = await b.category('Налоги и сборы', 'expense');
    const own = await b.category('Страховые взносы ИП', 'expense', taxes.id);
    const payroll = await b.category('Зарплата и подряд', 'expense');
    const social = await b.category('Соц. взносы', 'expense', payroll.id);
    const salaries = await b.category('Зарплата сотрудникам', 'expense', payroll.id);
    await b.op('income', 300_000, local(2026, 1, 15));
    await b.op('expense', 15_000, local(2026, 3, 20), { categoryId: own.id });
    await b.op('expense', 50_000, local(2026, 9, 10), { categoryId: salaries.id });
    await b.op('expense', 15_100, local(2026, 9, 28), { categoryId: social.id });
    await b.op('expense', 42_390, local(2026, 12, 20), { categoryId: own.id });
    await b.op('expense', 7_000, local(2026, 12, 21), { categoryId: own.id });
    const report = await buildKudirUsn6Report({
      db,
      book: await b.book(),
      ...YEAR,
      generatedAtMs: GENERATED,
    });
    const columns = [
      'period',
      'selfInsurance',
      'employeesInsurance',
      'sickLeave',
      'tradeFee',
      'totalDeduction',
    ];
    // by hand: nine months 15 000 + 15 100 = 30 100; the year 64 390 + 15 100 = 79 490
    expect(pick(report, 1, columns)).toEqual([
      ['Итого за I квартал', 15_000, 0, 0, 0, 15_000],
      ['Итого за I полугодие', 15_000, 0, 0, 0, 15_000],
      ['Итого за 9 месяцев', 15_000, 15_100, 0, 0, 30_100],
      ['Итого за год', 64_390, 15_100, 0, 0, 79_490],
    ]);
  });
});

describe('КУДиР УСН 15 %', () => {
  it('computes base, tax, minimum tax and the due sum of each cumulative subtotal', async () => {
    const b = await businessBook(db, ctx, 'usn_income_minus_expenses');
    const anyCategory = await b.category('Аренда', 'income');
    await b.op('income', 100_000, local(2026, 2, 1));
    await b.op('expense', 120_000, local(2026, 3, 1), { categoryId: anyCategory.id });
    await b.op('income', 100_000, local(2026, 4, 1));
    await b.op('expense', 50_000, local(2026, 5, 1));
    await b.op('income', 0.01, local(2026, 11, 1));
    const report = await buildKudirUsn15Report({
      db,
      book: await b.book(),
      ...YEAR,
      generatedAtMs: GENERATED,
    });
    const keys = ['no', 'content', 'income', 'expense', 'taxableBase', 'tax15', 'minTax', 'taxDue'];
    // "К уплате" is each period's own payable: the first quarter 0 (the minimum is the year's
    // alone); the half-year 4 500 − 0; nine months 4 500 − 4 500 = 0; the year max(4 500, 2 000) −
    // 4 500 = 0
    expect(pick(report, 0, keys)).toEqual([
      [1, '—', 100_000, '—', null, null, null, null],
      [2, 'Аренда', '—', 120_000, null, null, null, null],
      [null, 'Итого за I квартал', 100_000, 120_000, -20_000, 0, 1_000, 0],
      [3, '—', 100_000, '—', null, null, null, null],
      [4, '—', '—', 50_000, null, null, null, null],
      [null, 'Итого за I полугодие', 200_000, 170_000, 30_000, 4_500, 2_000, 4_500],
      [null, 'Итого за 9 месяцев', 200_000, 170_000, 30_000, 4_500, 2_000, 0],
      [5, '—', 0.01, '—', null, null, null, null],
      [null, 'Итого за год', 200_000.01, 170_000, 30_000.01, 4_500, 2_000, 0],
    ]);
    expect(report.sections.map((s) => [s.title, s.rows.length, s.meta?.note?.slice(0, 20) ?? null])).toEqual([
      ['Раздел I — Доходы и расходы', 9, null],
      ['Раздел II — Расходы на ОС и НМА', 0, 'В Quorva не ведётся '],
      ['Раздел III — Убытки прошлых лет', 0, 'В Quorva не ведётся '],
    ]);
  });

  it('reduces income by a refund to a buyer and leaves a supplier’s refund out, as the taxes screen', async () => {
    const b = await businessBook(db, ctx, 'usn_income');
    const toBuyers = await b.category('Возвраты клиентам', 'expense');
    const fromSupplier = await b.category('Возврат от поставщика', 'income');
    await b.op('income', 1_076_000.5, local(2026, 2, 1));
    await b.op('expense', 20_000, local(2026, 2, 10), { categoryId: toBuyers.id });
    await b.op('income', 10_000, local(2026, 2, 20), { categoryId: fromSupplier.id });
    const report = await buildKudirUsn6Report({
      db,
      book: await b.book(),
      ...YEAR,
      generatedAtMs: GENERATED,
    });
    // 1 076 000,50 − 20 000 = 1 056 000,50; the supplier's 10 000 is no income
    expect(pick(report, 0, ['no', 'income'])?.slice(0, 3)).toEqual([
      [1, 1_076_000.5],
      [2, -20_000],
      [null, 1_056_000.5],
    ]);
    const totals = await loadTaxTotals(db, (await b.book()).id, local(2026, 12, 20));
    const year = usnSchedule('usn_income', totals)[3]!;
    // 6 % of 1 056 000,50 = 63 360,03
    expect([year.ytdIncomeMinor, year.taxMinor]).toEqual([105_600_050, 6_336_003]);
  });

  it('leaves the regime’s own tax out of the base, under its seed parent only', async () => {
    const b = await businessBook(db, ctx, 'usn_income_minus_expenses');
    const taxes = await b.category('Налоги и сборы', 'expense');
    const regimeTax = await b.category('Налог по режиму', 'expense', taxes.id);
    const stray = await b.category('Налог по режиму', 'expense');
    await b.op('income', 400_000, local(2026, 2, 1));
    await b.op('expense', 115_000, local(2026, 3, 1));
    await b.op('expense', 42_750, local(2026, 4, 20), { categoryId: regimeTax.id });
    await b.op('expense', 1_000, local(2026, 5, 1), { categoryId: stray.id });
    const report = await buildKudirUsn15Report({
      db,
      book: await b.book(),
      ...YEAR,
      generatedAtMs: GENERATED,
    });
    const subtotals = report.sections[0]?.rows
      .filter((r) => String(r.content ?? '').startsWith('Итого'))
      .map((r) => [r.content, r.taxableBase]);
    // 400 000 − 115 000; then − 1 000 of the same name under no parent, an ordinary expense
    expect(subtotals).toEqual([
      ['Итого за I квартал', 285_000],
      ['Итого за I полугодие', 284_000],
      ['Итого за 9 месяцев', 284_000],
      ['Итого за год', 284_000],
    ]);
  });

  it.each([
    [100_000_00, 50_000_00, { taxableBase: 50_000, tax15: 7_500, minTax: 1_000, taxDue: 7_500 }],
    [100_000_00, 120_000_00, { taxableBase: -20_000, tax15: 0, minTax: 1_000, taxDue: 1_000 }],
    // 15 % of 0.10 is 0.015: half a kopeck rounds up.
    [10, 0, { taxableBase: 0.1, tax15: 0.02, minTax: 0, taxDue: 0.02 }],
    [50, 0, { tax15: 0.08, minTax: 0.01, taxDue: 0.08 }],
  ])('income %i, expense %i kopecks', (income, expense, expected) => {
    expect(computeUsn15Tax(income, expense)).toMatchObject(expected);
  });
});

describe('Реестр сделок НПД', () => {
  it('taxes individuals at 4 % and companies at 6 % less the deduction, with halves of a kopeck rounded up', async () => {
    const b = await businessBook(db, ctx, 'npd');
    const company = await b.counterparty({ name: 'ООО Вектор', inn: '7707083893' });
    const person = await b.counterparty({ name: 'Иван', inn: '7707083893', legalForm: 'individual' });
    const ip = await b.counterparty({ name: 'ИП Сидоров', legalForm: 'sole_proprietor' });
    await b.op('income', 10_000, local(2026, 1, 15), { counterpartyId: company.id, description: 'Сайт' });
    await b.op('income', 0.25, local(2026, 1, 16), { counterpartyId: ip.id });
    await b.op('income', 1_000, local(2026, 2, 1), { counterpartyId: person.id });
    await b.op('income', 333.33, local(2026, 2, 2));
    await b.op('expense', 50, local(2026, 2, 3), { counterpartyId: company.id });
    const report = await buildNpdRegistryReport({
      db,
      book: await b.book(),
      ...YEAR,
      generatedAtMs: GENERATED,
    });
    expect(
      pick(report, 0, ['date', 'counterparty', 'type', 'inn', 'description', 'amount', 'rate', 'tax']),
    ).toEqual([
      ['15.01.2026', 'ООО Вектор', 'Юрлицо / ИП', '7707083893', 'Сайт', 10_000, '6 %', 600],
      ['16.01.2026', 'ИП Сидоров', 'Юрлицо / ИП', '—', '—', 0.25, '6 %', 0.02],
      ['01.02.2026', 'Иван', 'Физлицо', '7707083893', '—', 1_000, '4 %', 40],
      ['02.02.2026', '—', 'Физлицо', '—', '—', 333.33, '4 %', 13.33],
      [null, 'Доход от физлиц (4 %)', null, null, null, 1_333.33, '4 %', 53.33],
      [null, 'Доход от юрлиц / ИП (6 %)', null, null, null, 10_000.25, '6 %', 600.02],
      // the deduction, month by month as on the taxes screen: January 2 % × 10 000,25 = 200,005 →
      // 200,01; February 1 % × 1 333,33 = 13,3333 → 13,33; 213,34 in all
      [null, 'Налоговый вычет (1 % / 2 %, до 10 000 ₽)', null, null, null, null, null, -213.34],
      // January 600,02 − 200,01 = 400,01; February 53,33 − 13,33 = 40,00
      [null, 'Итого', null, null, null, 11_333.58, null, 440.01],
    ]);
    expect(report.meta.title).toBe('Реестр сделок НПД · 2026');
    // The taxes screen reads the same split from the store and computes the same tax.
    const totals = await loadTaxTotals(db, (await b.book()).id, local(2026, 12, 20));
    expect([totals.months[0]!.companyIncomeMinor, totals.months[1]!.companyIncomeMinor ?? 0]).toEqual([
      1_000_025, 0,
    ]);
    const screen = npdSchedule(totals).months;
    expect(screen.reduce((s, m) => s + m.taxMinor, 0)).toBe(44_001);
    expect(screen.reduce((s, m) => s + m.deductionMinor, 0)).toBe(21_334);
  });

  it('a refund to a buyer takes its income back at its rate, a supplier’s refund is no income', async () => {
    const b = await businessBook(db, ctx, 'npd');
    const company = await b.counterparty({ name: 'ООО Вектор', inn: '7707083893' });
    const person = await b.counterparty({ name: 'Иван', legalForm: 'individual' });
    const toBuyers = await b.category('Возвраты клиентам', 'expense');
    const fromSuppliers = await b.category('Возврат от поставщика', 'income');
    // May: 100 000 from Иван, 60 000 from the company, 10 000 refunded to the company and
    // 20 000 to Иван, 5 000 refunded by the company as a supplier: 80 000 × 4 % + 50 000 × 6 % =
    // 3 200 + 3 000 = 6 200, the deduction used up before
    await b.op('income', 100_000, local(2026, 5, 5), { counterpartyId: person.id });
    await b.op('income', 60_000, local(2026, 5, 6), { counterpartyId: company.id });
    await b.op('expense', 10_000, local(2026, 5, 7), { counterpartyId: company.id, categoryId: toBuyers.id });
    await b.op('expense', 20_000, local(2026, 5, 8), { counterpartyId: person.id, categoryId: toBuyers.id });
    await b.op('income', 5_000, local(2026, 5, 9), {
      counterpartyId: company.id,
      categoryId: fromSuppliers.id,
    });
    const totals = await loadTaxTotals(db, (await b.book()).id, local(2026, 12, 20));
    expect(totals.months[4]!.companyIncomeMinor).toBe(5_000_000);
    expect(npdSchedule({ ...totals, npdDeductionUsedMinor: 1_000_000 }).months[4]!.taxMinor).toBe(620_000);
    // With the whole deduction: 1 % × 80 000 + 2 % × 50 000 = 1 800 off, 4 400, in the register too,
    // whose rows give the refunds as minus rows and leave the supplier's out
    expect(npdSchedule(totals).months[4]!.taxMinor).toBe(440_000);
    const report = await buildNpdRegistryReport({
      db,
      book: await b.book(),
      ...YEAR,
      generatedAtMs: GENERATED,
    });
    expect(pick(report, 0, ['counterparty', 'amount', 'rate', 'tax'])).toEqual([
      ['Иван', 100_000, '4 %', 4_000],
      ['ООО Вектор', 60_000, '6 %', 3_600],
      ['ООО Вектор', -10_000, '6 %', -600],
      ['Иван', -20_000, '4 %', -800],
      ['Доход от физлиц (4 %)', 80_000, '4 %', 3_200],
      ['Доход от юрлиц / ИП (6 %)', 50_000, '6 %', 3_000],
      ['Налоговый вычет (1 % / 2 %, до 10 000 ₽)', null, null, -1_800],
      ['Итого', 130_000, null, 4_400],
    ]);
  });

  it('counts the deduction used up the year before last, as the taxes screen does', async () => {
    const b = await businessBook(db, ctx, 'npd');
    // 2024: 1 000 000 from individuals used the whole deduction (1 % = 10 000); 2026: 100 000
    // from individuals at the full 4 %: 4 000, no deduction left
    await b.op('income', 1_000_000, local(2024, 6, 10));
    await b.op('income', 100_000, local(2026, 3, 10));
    const report = await buildNpdRegistryReport({
      db,
      book: await b.book(),
      ...YEAR,
      generatedAtMs: GENERATED,
    });
    expect(pick(report, 0, ['counterparty', 'tax'])?.at(-1)).toEqual(['Итого', 4_000]);
    const totals = await loadTaxTotals(db, (await b.book()).id, local(2026, 12, 20));
    expect(npdSchedule(totals).months[2]!.taxMinor).toBe(400_000);
  });
});

describe('regime checks', () => {
  it.each([
    [
      buildKudirUsn6Report,
      'npd',
      KudirUsn6RegimeError,
      "КУДиР УСН-6 поддерживается только для tax_regime='usn_income', получено 'npd'.",
    ],
    [
      buildKudirUsn15Report,
      null,
      KudirUsn15RegimeError,
      "КУДиР УСН-15 поддерживается только для tax_regime='usn_income_minus_expenses', получено 'null'.",
    ],
    [
      buildNpdRegistryReport,
      'usn_income',
      NpdRegisterRegimeError,
      "Реестр сделок НПД поддерживается только для tax_regime='npd', получено 'usn_income'.",
    ],
  ] as const)('%o refuses %s', async (build, regime, type, message) => {
    const b = await businessBook(db, ctx, regime);
    const error = await build({ db, book: await b.book(), ...YEAR }).catch((e) => e);
    expect(error).toBeInstanceOf(type);
    expect(error).toMatchObject({ message, actual: regime });
  });
});

describe('report files', () => {
  const report: BusinessReport = {
    meta: {
      reportType: 'kudir-usn15',
      title: 'КУДиР · УСН 15% · 2026',
      period: YEAR,
      book: {
        id: 'b',
        name: 'Кофейня',
        legalName: 'ИП Петрова',
        inn: '500100732259',
        taxRegime: 'usn_income_minus_expenses',
      },
      generatedAtMs: GENERATED,
    },
    sections: [
      {
        title: 'Раздел I: доходы',
        columns: [
          { key: 'name', header: 'Статья', width: 20 },
          { key: 'sum', header: 'Сумма, ₽', width: 14, numFmt: '#,##0.00' },
        ],
        rows: [
          { name: '=cmd', sum: 1234.5 },
          { name: 'a;b', sum: Number.NaN },
          { name: null, sum: -0.1 },
        ],
        totals: { sum: 1234.4 },
      },
      {
        title: 'Раздел I: доходы',
        columns: [{ key: 'note', header: 'Примечание', width: 80 }],
        rows: [],
        meta: { note: 'Пусто' },
      },
      { title: '???', columns: [{ key: 'x', header: 'X', width: 5 }], rows: [{ x: 'y' }] },
    ],
  };

  it('writes one CSV per section and joins them under one byte-order mark', async () => {
    const files = reportToCsvFiles(report);
    expect(files.map((f) => f.name)).toEqual([
      'kudir-usn15-раздел-i-доходы.csv',
      'kudir-usn15-раздел-i-доходы-2.csv',
      'kudir-usn15-section-3.csv',
    ]);
    expect(files[0]?.content).toBe(
      '\uFEFFСтатья;Сумма, ₽\r\n\'=cmd;1234,5\r\n"a;b";\r\n;-0,1\r\nИтого;1234,4\r\n',
    );
    const file = await renderReportFile(report, 'csv', 'quorva_kudir');
    expect(file).toMatchObject({ ext: 'csv', fileName: 'quorva_kudir.csv', mime: 'text/csv;charset=utf-8' });
    const text = decode(file.bytes);
    expect(text).toBe(joinCsvFiles(files));
    expect(text.split('\uFEFF')).toHaveLength(2);
    expect(text).toContain(
      '\r\n=== kudir-usn15-раздел-i-доходы-2.csv ===\r\n\r\n# Пусто\r\nПримечание\r\n\r\n=== kudir-usn15-section-3.csv ===\r\n\r\nX\r\ny\r\n',
    );
    expect(joinCsvFiles([])).toBe('');
  });

  it('makes slugs and sheet names the programs accept', () => {
    expect(slugify(' A/B\\C: d*e?f"g<h>i|j __ k--l ')).toBe('a-b-c-d-e-f-g-h-i-j-k-l');
    expect(slugify('_-_')).toBe('');
    expect(
      sheetNames(['Раздел [I]: доходы', 'раздел  I   доходы', '/?*', 'x'.repeat(40), 'X'.repeat(40)]),
    ).toEqual([
      'Раздел  I   доходы',
      'раздел  I   доходы (2)',
      'Лист 3',
      'x'.repeat(31),
      `${'X'.repeat(27)} (2)`,
    ]);
  });

  it('reads back as a workbook with the header lines, merges, frozen rows and bold totals', async () => {
    const file = await renderReportFile(report, 'xlsx', 'quorva_kudir');
    expect(file).toMatchObject({ ext: 'xlsx', fileName: 'quorva_kudir.xlsx' });
    const [first, second, third] = readXlsx(file.bytes);
    expect(first?.name).toBe('Раздел I  доходы');
    expect(first?.rows.map((r) => r[0])).toEqual([
      'КУДиР · УСН 15% · 2026',
      'Период: 01.01.2026 — 31.12.2026',
      'Книга: ИП Петрова · ИНН: 500100732259 · Налоговый режим: УСН 15%',
      'Сформирован: 20.12.2026 09:30 UTC',
      null,
      'Раздел I: доходы',
      'Статья',
      '=cmd',
      'a;b',
      null,
      'Итого',
    ]);
    expect(first?.cells.A1).toMatchObject({ bold: true, size: 14 });
    expect(first?.merges).toEqual(['A1:B1', 'A2:B2', 'A3:B3', 'A4:B4', 'A6:B6']);
    expect(first?.freeze).toBe('A8');
    expect(first?.cells.B8).toMatchObject({ v: 1234.5, fmt: '#,##0.00' });
    expect(first?.cells.B9).toMatchObject({ v: 0 });
    expect(first?.cells.B11).toMatchObject({ v: 1234.4, bold: true, fmt: '#,##0.00' });
    expect(second).toMatchObject({ name: 'Раздел I  доходы (2)', freeze: 'A4', merges: [] });
    expect(second?.rows).toEqual([['Раздел I: доходы'], ['Пусто'], ['Примечание']]);
    expect(third?.name).toBe('Лист 3');
  });
});

// What a person opening the file sees: each value under its own header, the book named from its
// passport and the regime by its label, not its stored code.
describe('КУДиР as a spreadsheet program reads it', () => {
  it.each([
    [
      'usn_income',
      buildKudirUsn6Report,
      'УСН 6%',
      { legalName: 'ИП Иванов П.С.', inn: '500100732259' },
      'ИП Иванов П.С.',
    ],
    ['usn_income_minus_expenses', buildKudirUsn15Report, 'УСН 15%', { legalName: '', inn: '' }, 'Кофейня'],
  ] as const)('%s: every value under its header', async (regime, build, label, passport, shown) => {
    const b = await businessBook(db, ctx, regime, passport);
    const client = await b.counterparty({ name: 'ООО Ромашка', inn: '7707083893' });
    const revenue = await b.category('Выручка', 'income');
    await b.op('income', 15_000, local(2026, 2, 10), {
      counterpartyId: client.id,
      categoryId: revenue.id,
      description: 'Оплата по договору 7',
    });
    await b.op('income', 500, local(2026, 2, 11), { categoryId: revenue.id });
    const report = await build({ db, book: await b.book(), ...YEAR, generatedAtMs: GENERATED });
    const [sheet] = readXlsx((await renderReportFile(report, 'xlsx', 'k')).bytes);
    const rows = sheet?.rows ?? [];
    expect(rows[2]?.[0]).toBe(
      `Книга: ${shown}${passport.inn ? ` · ИНН: ${passport.inn}` : ''} · Налоговый режим: ${label}`,
    );
    const head = rows.findIndex((r) => r[0] === '№ п/п');
    const headers = rows[head] as string[];
    const under = (row: (string | number | null)[] | undefined) =>
      Object.fromEntries(headers.map((h, i) => [h, row?.[i] ?? null]));
    const first = rows.findIndex((r) => r[0] === 1);
    expect(under(rows[first])).toMatchObject({
      Дата: '10.02.2026',
      '№ документа': '—',
      'Содержание операции': 'Оплата по договору 7',
      Контрагент: 'ООО Ромашка',
      ИНН: '7707083893',
      'Доход, ₽': 15_000,
      'Расход, ₽': '—',
    });
    // Without a description the content is the category; without a counterparty, a dash.
    expect(under(rows[first + 1])).toMatchObject({
      'Содержание операции': 'Выручка',
      Контрагент: '—',
      ИНН: '—',
      'Доход, ₽': 500,
    });
  });
});
