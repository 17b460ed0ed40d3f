import { freshStore } from '@data/testing';
import { closePlannedTransaction, createPlannedTransaction } from '@repositories/planned-payments';
import type { CategoryRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { contexts, sql } from '@repositories/testing';
import { createTransfer } from '@repositories/transfers';
import { beforeEach, describe, expect, it } from 'vitest';
import { decode, readXlsx } from '../export/testing';
import type { BusinessReport } from '../registers/report';
import { businessBook, local, period } from '../registers/testing';
import { buildBuckets, createLineResolver } from './buckets';
import {
  BusinessReportNotImplementedError,
  buildBusinessReportPreview,
  buildDefaultReportBaseName,
  FILE_NAME_REFUSED,
  formatBusinessReportPreview,
  resolveReportBaseName,
} from './engine';
import { buildCashflowReport, buildCounterpartiesReport, buildPnlReport, marginPercent } from './management';

const { ctx } = contexts('device-reports');
const NOW = local(2026, 3, 15, 9, 5);
const Q1 = period([2026, 1, 1], [2026, 3, 31]);

let db: Db;
beforeEach(async () => {
  db = (await freshStore()).db;
});

/** The rows of a report's first section as [label, ...values] in column order. */
const table = (report: BusinessReport) => {
  const s = report.sections[0];
  return s?.rows.map((r) => s.columns.map((c) => r[c.key] ?? null));
};

describe('buckets and lines', () => {
  it('cuts a period into local months, quarters or one total', () => {
    expect(buildBuckets(Q1.fromAt, Q1.toAt, 'month').map((b) => [b.key, b.header])).toEqual([
      ['m0', 'Янв 2026'],
      ['m1', 'Фев 2026'],
      ['m2', 'Мар 2026'],
    ]);
    const spanning = period([2025, 11, 15], [2026, 4, 1]);
    expect(buildBuckets(spanning.fromAt, spanning.toAt, 'quarter').map((b) => b.header)).toEqual([
      'IV 2025',
      'I 2026',
      'II 2026',
    ]);
    expect(buildBuckets(Q1.fromAt, Q1.toAt, 'period')).toEqual([
      { key: 'p0', header: 'Итог', start: Q1.fromAt, end: Q1.toAt + 1 },
    ]);
    expect(buildBuckets(0, Date.UTC(2200, 0, 1), 'month')).toHaveLength(1000);
  });

  it('follows a category to its root, stops at a missing parent and at sixteen steps', () => {
    const cat = (id: string, kind: 'income' | 'expense', parent: string | null, sort = 0) =>
      ({ id, kind, parent_id: parent, name: `n-${id}`, sort_order: sort }) as CategoryRow;
    const chain = Array.from({ length: 20 }, (_, i) => cat(`c${i}`, 'expense', i === 0 ? null : `c${i - 1}`));
    const resolve = createLineResolver([
      cat('root', 'income', null),
      cat('child', 'income', 'root'),
      cat('orphan', 'income', 'gone'),
      ...chain,
    ]);
    expect(resolve('child', 'income').label).toBe('n-root');
    expect(resolve('orphan', 'income').label).toBe('n-orphan');
    expect(resolve('child', 'expense').label).toBe('Без категории');
    expect(resolve(null, 'income').label).toBe('Без категории');
    expect(resolve('c19', 'expense').label).toBe('n-c3');
  });

  it.each([
    [2500_00, 10000_00, 25],
    [1, 3, 33.33],
    [2, 3, 66.67],
    [-1, 8, -12.5],
    [1, 80000, 0],
    [1, 20000, 0.01],
    [-1, 20000, 0],
    [5, 0, null],
  ])('margin of profit %i on income %i is %s %%', (profit, income, expected) => {
    expect(marginPercent(profit, income)).toBe(expected);
  });
});

describe('profit and loss', () => {
  it('shows three months for one February operation, income under an expense category as uncategorised, adjustments by sign', async () => {
    const b = await businessBook(db, ctx, 'usn_income', { legalName: 'ИП Петрова' });
    const sales = await b.category('Продажи', 'income', null, 2);
    const services = await b.category('Услуги', 'income', null, 1);
    const coffee = await b.category('Кофе', 'income', sales.id);
    const rent = await b.category('Аренда', 'expense');
    await b.op('income', 1000, local(2026, 2, 10), { categoryId: coffee.id });
    await b.op('income', 300, local(2026, 2, 11), { categoryId: services.id });
    await b.op('income', 50, local(2026, 2, 12), { categoryId: rent.id });
    await b.op('expense', 450.5, local(2026, 2, 13), { categoryId: rent.id });
    await b.op('adjustment', 10, local(2026, 2, 14));
    // A balance correction downwards is stored negative.
    const down = await b.op('adjustment', 20, local(2026, 2, 15));
    await db.run(sql`UPDATE "transaction" SET "amount_minor" = -2000 WHERE "id" = ${down.id}`);
    await b.crossBook(100_000, local(2026, 2, 16));
    await b.op('income', 1, local(2026, 4, 1, 0, 0));
    await b.op('income', 9, local(2026, 2, 20), { status: 'planned' });
    const report = await buildPnlReport({ db, book: await b.book(), ...Q1, generatedAtMs: NOW });
    expect(report.meta.title).toBe('Прибыли и убытки · ИП Петрова · 2026');
    expect(report.sections[0]?.columns.map((c) => c.header)).toEqual([
      'Статья',
      'Янв 2026',
      'Фев 2026',
      'Мар 2026',
      'Итог',
    ]);
    expect(table(report)).toEqual([
      ['ДОХОДЫ', null, null, null, null],
      ['Услуги', 0, 300, 0, 300],
      ['Продажи', 0, 1000, 0, 1000],
      ['Без категории', 0, 60, 0, 60],
      ['Итого доходы', 0, 1360, 0, 1360],
      ['РАСХОДЫ', null, null, null, null],
      ['Аренда', 0, 450.5, 0, 450.5],
      ['Без категории', 0, 20, 0, 20],
      ['Итого расходы', 0, 470.5, 0, 470.5],
      ['Валовая прибыль', 0, 889.5, 0, 889.5],
      ['Маржа, %', null, 65.4, null, 65.4],
    ]);
    const quarters = await buildPnlReport({
      db,
      book: await b.book(),
      ...period([2026, 1, 1], [2026, 6, 30]),
      groupBy: 'quarter',
    });
    expect(table(quarters)?.[4]).toEqual(['Итого доходы', 1360, 1, 1361]);
  });
});

describe('cash flow', () => {
  it('adds the balances of accounts in two currencies and moves them with transfers', async () => {
    const b = await businessBook(db, ctx, null);
    const usd = await b.account('Валютный', 'USD', 100_00);
    const sales = await b.category('Продажи', 'income');
    await b.op('income', 500, local(2025, 12, 31), { categoryId: sales.id });
    await b.op('income', 1000, local(2026, 1, 10), { categoryId: sales.id });
    await b.op('expense', 30, local(2026, 2, 1), { accountId: usd.id, currency: 'USD' });
    await createTransfer(
      db,
      {
        bookId: b.bookId,
        sourceAccountId: b.bank.id,
        targetAccountId: usd.id,
        amountSourceMinor: 200_00,
        amountTargetMinor: 250_00,
        occurredAt: local(2026, 3, 5),
      },
      ctx(),
    );
    const report = await buildCashflowReport({ db, book: await b.book(), ...Q1, generatedAtMs: NOW });
    expect(table(report)).toEqual([
      ['СОСТОЯНИЕ НА НАЧАЛО ПЕРИОДА (01.01.2026)', null, null, null, null],
      ['Расчётный', 500, 1500, 1500, 500],
      ['Валютный', 100, 100, 70, 100],
      ['Итого на начало', 600, 1600, 1570, 600],
      ['ПОСТУПЛЕНИЯ', null, null, null, null],
      ['Продажи', 1000, 0, 0, 1000],
      ['Итого поступлений', 1000, 0, 0, 1000],
      ['ВЫПЛАТЫ', null, null, null, null],
      ['Без категории', 0, 30, 0, 30],
      ['Итого выплат', 0, 30, 0, 30],
      ['Чистый денежный поток', 1000, -30, 0, 970],
      ['СОСТОЯНИЕ НА КОНЕЦ ПЕРИОДА (31.03.2026)', null, null, null, null],
      ['Расчётный', 1500, 1500, 1300, 1300],
      ['Валютный', 100, 70, 320, 320],
      ['Итого на конец', 1600, 1570, 1620, 1620],
    ]);
    const total = await buildCashflowReport({ db, book: await b.book(), ...Q1, groupBy: 'period' });
    expect(table(total)?.[3]).toEqual(['Итого на начало', 600, 600]);
    expect(table(total)?.at(-1)).toEqual(['Итого на конец', 1620, 1620]);
  });
});

describe('counterparties and reconciliation', () => {
  it('lists activity and open plans, sorted by the size of the balance', async () => {
    const b = await businessBook(db, ctx, 'usn_income', { legalName: 'ИП Петрова' });
    const big = await b.counterparty({ name: 'Бета', kind: 'client', inn: '7707083893', kpp: '773601001' });
    const planned = await b.counterparty({ name: 'Альфа', kind: 'supplier', kpp: '773601001' });
    const quiet = await b.counterparty({ name: 'Гамма', kind: 'tax' });
    const same = await b.counterparty({ name: 'Дельта', kind: 'other', inn: '500100732259' });
    await b.op('income', 1000, local(2026, 2, 1), { counterpartyId: big.id });
    await b.op('expense', 200, local(2026, 2, 2), { counterpartyId: big.id });
    await b.op('income', 700, local(2026, 2, 3), { counterpartyId: same.id });
    await b.op('income', 5, local(2026, 5, 3), { counterpartyId: quiet.id });
    await createPlannedTransaction(
      db,
      {
        bookId: b.bookId,
        accountId: b.bank.id,
        kind: 'income',
        amountMinor: 800_00,
        currency: 'RUB',
        occurredAt: local(2026, 6, 1),
        expectedAt: local(2026, 6, 1),
        counterpartyId: planned.id,
      },
      ctx(),
    );
    const report = await buildCounterpartiesReport({ db, book: await b.book(), ...Q1, generatedAtMs: NOW });
    expect(table(report)).toEqual([
      ['Альфа', 'Поставщик', '— / 773601001', 0, 0, 800, 0, 800, '—'],
      ['Бета', 'Клиент', '7707083893 / 773601001', 1000, 200, 0, 0, 800, '02.02.2026'],
      ['Дельта', 'Прочее', '500100732259', 700, 0, 0, 0, 700, '03.02.2026'],
    ]);
    expect(report.sections[0]?.totals).toEqual({
      income: 1700,
      expense: 200,
      receivables: 800,
      payables: 0,
      balance: 2300,
    });
  });

  it('opens and closes the act with the balances on the sides the act puts them', async () => {
    const b = await businessBook(db, ctx, 'usn_income', { legalName: 'ИП Петрова' });
    const cp = await b.counterparty({ name: 'Ромашка' });
    await b.op('expense', 500, local(2025, 12, 20), { counterpartyId: cp.id });
    await b.op('income', 1200, local(2026, 1, 15), { counterpartyId: cp.id, description: ' Счёт 7 ' });
    await b.op('expense', 100, local(2026, 2, 15), { counterpartyId: cp.id });
    await b.op('income', 999, local(2026, 2, 16));
    const report = await buildCounterpartiesReport({
      db,
      book: await b.book(),
      ...Q1,
      mode: 'reconciliation',
      counterpartyId: cp.id,
    });
    expect(report.meta.title).toBe(
      'АКТ СВЕРКИ взаимных расчётов между ИП Петрова и Ромашка за период с 01.01.2026 по 31.03.2026',
    );
    expect(table(report)).toEqual([
      ['01.01.2026', 'Сальдо на начало', 0, 500],
      ['15.01.2026', 'Счёт 7', 1200, 0],
      ['15.02.2026', '—', 0, 100],
      ['31.03.2026', 'Сальдо на конец', 0, 600],
    ]);
    expect(report.sections[0]?.totals).toEqual({ debit: 1200, credit: 1200 });
    const errors = await Promise.all([
      buildCounterpartiesReport({ db, book: await b.book(), ...Q1, mode: 'reconciliation' }).catch(
        (e) => e.message,
      ),
      buildCounterpartiesReport({
        db,
        book: await b.book(),
        ...Q1,
        mode: 'reconciliation',
        counterpartyId: 'nope',
      }).catch((e) => e.message),
    ]);
    expect(errors).toEqual([
      "buildCounterpartiesReport: mode='reconciliation' требует counterpartyId.",
      `buildCounterpartiesReport: контрагент nope не найден в книге ${b.bookId}.`,
    ]);
  });
});

describe('engine', () => {
  it('names files by the period and the opening minute, and refuses names that leave the folder', () => {
    const march = period([2026, 3, 1], [2026, 3, 31]);
    expect(buildDefaultReportBaseName('pnl', march, NOW)).toBe('quorva_pnl_20260301_20260331_20260315_0905');
    expect(resolveReportBaseName('  отчёт\\2026 ', 'pnl', march, NOW)).toBe('отчёт_2026');
    expect(resolveReportBaseName('   ', 'pnl', march, NOW)).toBe(
      'quorva_pnl_20260301_20260331_20260315_0905',
    );
    expect(resolveReportBaseName('я'.repeat(130), 'pnl', march, NOW)).toHaveLength(120);
    for (const bad of ['.', ' .. ', 'отчёт/2026', 'a\u0000b'])
      expect(() => resolveReportBaseName(bad, 'pnl', march, NOW)).toThrow(FILE_NAME_REFUSED);
  });

  it('previews every report kind and writes its file from the preview alone', async () => {
    const b = await businessBook(db, ctx, 'usn_income');
    const cp = await b.counterparty({ name: 'Ромашка', inn: '7707083893' });
    const actual = await b.op('income', 400, local(2026, 2, 5), {
      counterpartyId: cp.id,
      description: '=1+1',
    });
    const plan = await createPlannedTransaction(
      db,
      {
        bookId: b.bookId,
        accountId: b.bank.id,
        kind: 'income',
        amountMinor: 1000_00,
        currency: 'RUB',
        occurredAt: local(2026, 2, 1),
        expectedAt: local(2026, 2, 1),
        counterpartyId: cp.id,
      },
      ctx(),
    );
    await closePlannedTransaction(
      db,
      { bookId: b.bookId, plannedId: plan.id, actualId: actual.id, amountMinor: 400_00 },
      ctx(),
    );
    const book = await b.book();
    const req = { db, book, period: Q1, nowMs: NOW };
    for (const id of ['kudir-usn6', 'pnl', 'cashflow', 'counterparties'] as const) {
      const preview = await buildBusinessReportPreview({ ...req, reportId: id });
      expect(preview.fullRowCounts).toEqual(preview.report.sections.map((s) => s.rows.length));
      const file = await formatBusinessReportPreview(preview, 'xlsx');
      expect(file.fileName).toBe(`quorva_${id}_20260101_20260331_20260315_0905.xlsx`);
      const sheets = readXlsx(file.bytes);
      expect(sheets.length).toBe(preview.report.sections.length);
      // As a spreadsheet program reads it: under each header, that column's value of every row.
      preview.report.sections.forEach((section, i) => {
        const rows = sheets[i]?.rows ?? [];
        const head = rows.findIndex((r) => section.columns.every((c, k) => r[k] === c.header));
        expect(head).toBeGreaterThanOrEqual(0);
        const data = rows.slice(head + 1, head + 1 + section.rows.length);
        expect(data).toEqual(
          section.rows.map((row) =>
            section.columns.map((c) => (row[c.key] === undefined || row[c.key] === '' ? null : row[c.key])),
          ),
        );
      });
    }
    await expect(buildBusinessReportPreview({ ...req, reportId: 'reconciliation' })).rejects.toBeInstanceOf(
      BusinessReportNotImplementedError,
    );
    await expect(buildBusinessReportPreview({ ...req, reportId: 'npd-registry' })).rejects.toThrow(
      "получено 'usn_income'",
    );
    await expect(buildBusinessReportPreview({ ...req, reportId: 'what' })).rejects.toThrow(
      'Отчёт «what» пока не подключён.',
    );

    const register = await buildBusinessReportPreview({
      ...req,
      reportId: 'transactions-extended',
      params: { counterpartyId: cp.id, baseNameOverride: 'реестр' },
    });
    expect(register.report.sections[0]?.rows).toEqual([
      {
        date: '01.02.2026',
        kind: 'Доход',
        status: 'план',
        account: 'Расчётный',
        counterparty: 'Ромашка',
        inn: '7707083893',
        description: '—',
        amount: 1000,
      },
      expect.objectContaining({ date: '05.02.2026', status: 'факт', description: '=1+1', amount: 400 }),
    ]);
    expect(register.opsRows?.[0]).toMatchObject({ expectedAt: local(2026, 2, 1), paidAt: local(2026, 2, 5) });
    const csv = await formatBusinessReportPreview(register, 'csv');
    expect(csv.fileName).toBe('реестр.csv');
    const lines = decode(csv.bytes).split('\r\n');
    expect(lines[0]).toContain(';ИНН;КПП;Статус;Плановая дата;Фактическая дата;');
    expect(lines[1]).toContain(';7707083893;;План;2026-02-01 12:00;2026-02-05 12:00;;;');
    expect(lines[2]).toContain(";'=1+1;400,00;RUB;7707083893;;Факт;;;;;");
    const [sheet] = readXlsx((await formatBusinessReportPreview(register, 'xlsx')).bytes);
    expect(sheet?.rows).toHaveLength(3);
  });
});
