// The business screens' load and first render on a business book of many operations. Runs inside
// the application's web view (bench/business.webview.mjs), so the reads cross the real WebKit
// transport to the real SQL bridge.
import { getBatchExecutor } from '@data/adapter';
import { createStore } from '@data/store';
import { SqlDatabase } from '@host/sql';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createCategory, listCategories } from '@repositories/categories';
import { createCounterparty, listCounterparties } from '@repositories/counterparties';
import { categoryTotals, monthlyTotals } from '@repositories/transactions';
import { loadNamespace } from '@ui/i18n/runtime';
import { sql } from 'drizzle-orm';
import { Suspense } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { loadBusinessAnalytics } from '../web/business/analytics';
import { BusinessAnalyticsScreen } from '../web/business/BusinessAnalyticsScreen';
import { BusinessDashboard } from '../web/business/BusinessDashboard';
import { loadBusinessCashFlow } from '../web/business/cash-flow';
import { loadBusinessDashboardData, loadOpenPlanned, loadTaxTotals } from '../web/business/dashboard-data';
import { ReceivablesScreen } from '../web/business/ReceivablesScreen';
import { TaxesScreen } from '../web/business/TaxesScreen';
import {
  categorySums,
  clientIncomeAndCategoryExpense,
  counterpartySums,
} from '../web/repositories/business-sums';

const COLUMNS = [
  'id',
  'book_id',
  'account_id',
  'category_id',
  'counterparty_id',
  'kind',
  'amount_minor',
  'currency',
  'occurred_at',
  'description',
  'is_pending',
  'created_at',
  'updated_at',
  'hlc',
  'device_id',
  'status',
  'expected_at',
];

const DAY = 86_400_000;

async function seed(operations: number) {
  const store = await createStore();
  const db = store.db;
  const ctx = () => store.ctx();
  const c = ctx();
  for (const code of ['RUB', 'USD', 'EUR', 'CNY']) {
    await db.run(
      sql`INSERT INTO "currency" ("code", "name", "symbol", "created_at", "updated_at", "hlc", "device_id")
          VALUES (${code}, ${code}, ${code}, ${c.now}, ${c.now}, ${c.hlc}, ${c.deviceId}) ON CONFLICT DO NOTHING`,
    );
  }
  const book = await createBook(db, { name: 'Бенчмарк', kind: 'business', defaultCurrency: 'RUB' }, ctx());
  const accounts = [];
  for (const name of ['Расчётный', 'Касса', 'Карта']) {
    accounts.push(await createAccount(db, { bookId: book.id, name, kind: 'bank', currency: 'RUB' }, ctx()));
  }
  const counterparties = [];
  for (let i = 0; i < 60; i++)
    counterparties.push(await createCounterparty(db, { bookId: book.id, name: `Клиент ${i}` }, ctx()));
  const categories = [];
  for (let i = 0; i < 24; i++) {
    categories.push(
      await createCategory(
        db,
        { bookId: book.id, name: `Статья ${i}`, kind: i % 3 === 0 ? 'income' : 'expense' },
        ctx(),
      ),
    );
  }
  const exec = getBatchExecutor(db);
  if (!exec) throw new Error('no batch executor');
  const now = Date.now();
  const span = 3 * 365 * DAY;
  const w = ctx();
  let seedState = 12345;
  const rnd = () => {
    seedState = (seedState * 1103515245 + 12345) % 2147483648;
    return seedState / 2147483648;
  };
  const statements = [];
  for (let start = 0; start < operations; start += 200) {
    const rows: unknown[] = [];
    const n = Math.min(200, operations - start);
    for (let k = 0; k < n; k++) {
      const i = start + k;
      const income = rnd() < 0.4;
      const planned = i % 200 === 0;
      const at = now - Math.floor(rnd() * span);
      rows.push(
        `bench-${i}`,
        book.id,
        accounts[i % 3]!.id,
        categories[i % 24]!.id,
        rnd() < 0.8 ? counterparties[i % 60]!.id : null,
        income ? 'income' : 'expense',
        (income ? 1 : -1) * (100 + Math.floor(rnd() * 5_000_000)),
        'RUB',
        at,
        `Операция ${i}`,
        0,
        w.now,
        w.now,
        w.hlc,
        w.deviceId,
        planned ? 'planned' : 'completed',
        planned ? at : null,
      );
    }
    const placeholders = Array.from({ length: n }, () => `(${COLUMNS.map(() => '?').join(', ')})`).join(', ');
    statements.push({
      sql: `INSERT INTO "transaction" (${COLUMNS.map((c) => `"${c}"`).join(', ')}) VALUES ${placeholders}`,
      params: rows,
    });
  }
  for (let i = 0; i < statements.length; i += 50) await exec(statements.slice(i, i + 50));
  return {
    store,
    book: { ...book, tax_regime: 'usn_income_minus_expenses' as const, legal_name: 'ООО «Бенч»' },
    counterparties: await listCounterparties(db, book.id),
    categories: await listCategories(db, book.id),
    accounts,
  };
}

type Figures = Record<string, { median: number; max: number }>;

/** The screens' loaders; another build's, registered by a second script, are timed beside them. */
export interface BusinessLoaders {
  loadBusinessAnalytics: typeof loadBusinessAnalytics;
  loadBusinessCashFlow: typeof loadBusinessCashFlow;
  loadBusinessDashboardData: typeof loadBusinessDashboardData;
  loadOpenPlanned: typeof loadOpenPlanned;
  loadTaxTotals: typeof loadTaxTotals;
}

const current: BusinessLoaders = {
  loadBusinessAnalytics,
  loadBusinessCashFlow,
  loadBusinessDashboardData,
  loadOpenPlanned,
  loadTaxTotals,
};

const registered = () =>
  (window as unknown as { __businessLoaders?: Record<string, BusinessLoaders> }).__businessLoaders ?? {};

/**
 * The same book once more with the period sums' index replaced by the plain (book, time) one it
 * took the place of, for the figures before it.
 */
const PLAIN_TIME_INDEX = [
  'DROP INDEX "idx_tx_book_occurred_sums"',
  'CREATE INDEX "idx_tx_book_occurred" ON "transaction" ("book_id", "occurred_at") WHERE "deleted_at" IS NULL',
];

interface Traced {
  sql: string;
  start: number;
  end: number;
  rows: number;
}

/**
 * Each statement a run sends (its start and end from the run's start, its rows) and when the
 * reads were done, so a screen's time splits into its statements and the script after them.
 */
async function traceRun(body: () => Promise<void>) {
  const statements: Traced[] = [];
  const proto = SqlDatabase.prototype as unknown as { select: (...a: unknown[]) => Promise<unknown[]> };
  const select = proto.select;
  const t0 = performance.now();
  let lastEnd = 0;
  proto.select = async function (this: unknown, ...args: unknown[]) {
    const start = performance.now() - t0;
    const rows = await select.apply(this, args);
    const end = performance.now() - t0;
    lastEnd = Math.max(lastEnd, end);
    statements.push({
      sql: String(args[0]).replace(/\s+/g, ' ').slice(0, 160),
      start,
      end,
      rows: rows.length,
    });
    return rows;
  };
  try {
    await body();
  } finally {
    proto.select = select;
  }
  return { total: performance.now() - t0, readsDone: lastEnd, statements };
}

export async function runBusinessBench(
  operations: number,
  runs: number,
  withPlainIndex = false,
  profile = false,
) {
  const seedStart = performance.now();
  const f = await seed(operations);
  const seedMs = performance.now() - seedStart;
  await loadNamespace('ru', 'summary');
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  const draw = (node: React.ReactNode) =>
    flushSync(() => root.render(<Suspense fallback={null}>{node}</Suspense>));
  const db = f.store.db;
  const noop = () => undefined;
  const later = async () => undefined;
  const periodState = {
    period: 'year',
    analyticsCustom: {
      granularity: 'year' as const,
      year: 2026,
      weekIndex: 1,
      monthIndex: 0,
      quarterIndex: 0,
    },
  };

  // Each screen as the shell loads it, then drawn; beside them the overview summary's own reads of
  // the same book (its twelve month sums and the year's category totals). Interleaved, so that a
  // busy machine weighs on all alike.
  const screensOf = (loaders: BusinessLoaders, suffix: string): [string, () => Promise<void>][] => [
    [
      `dashboard${suffix}`,
      async () => {
        const now = Date.now();
        const [data, buckets] = await Promise.all([
          loaders.loadBusinessDashboardData(db, { bookId: f.book.id, counterparties: f.counterparties, now }),
          loaders.loadBusinessCashFlow(db, f.book.id, '6m', now),
        ]);
        draw(
          <BusinessDashboard
            book={f.book}
            receivables={data.receivables}
            recent={data.recent}
            categories={f.categories}
            counterparties={f.counterparties}
            accounts={f.accounts}
            topCounterparties={data.topCounterparties}
            currency="RUB"
            cashFlowInitialBuckets={buckets}
            loadCashFlow={(p) => loaders.loadBusinessCashFlow(db, f.book.id, p)}
            taxTotals={data.taxTotals}
            onOpenPassport={noop}
            onOpenReceivables={noop}
            onOpenTaxes={noop}
            onOpenOperations={noop}
            onNew={noop}
          />,
        );
      },
    ],
    [
      `taxes${suffix}`,
      async () => {
        const totals = await loaders.loadTaxTotals(db, f.book.id, Date.now());
        draw(
          <TaxesScreen
            book={f.book}
            totals={totals}
            currency="RUB"
            onOpenPassport={noop}
            onApplyRegime={later}
          />,
        );
      },
    ],
    [
      `receivables${suffix}`,
      async () => {
        const openPlanned = await loaders.loadOpenPlanned(db, f.book.id);
        draw(
          <ReceivablesScreen
            openPlanned={openPlanned}
            counterparties={f.counterparties}
            currency="RUB"
            nowMs={Date.now()}
            onOpenCounterparty={noop}
            onAddPlanned={noop}
            onCloseCounterparty={later}
            onClosePlanned={noop}
            onEditPlanned={noop}
          />,
        );
      },
    ],
    ...(['year', 'all'] as const).map(
      (period) =>
        [
          `analytics (${period})${suffix}`,
          async () => {
            const data = await loaders.loadBusinessAnalytics({
              db,
              book: f.book,
              periodState: { ...periodState, period },
              categories: f.categories,
              counterparties: f.counterparties,
              now: Date.now(),
            });
            draw(
              <BusinessAnalyticsScreen book={f.book} data={data} periodState={{ ...periodState, period }} />,
            );
          },
        ] as [string, () => Promise<void>],
    ),
  ];
  const before = registered().before;
  const screens: [string, () => Promise<void>][] = [
    [
      'overview reads',
      async () => {
        const now = Date.now();
        await Promise.all([
          monthlyTotals(db, f.book.id, 12, now),
          categoryTotals(db, f.book.id, new Date(new Date(now).getFullYear(), 0, 1).getTime(), now + DAY),
        ]);
      },
    ],
    ...screensOf(current, ''),
    ...(before ? screensOf(before, ', before') : []),
    // The reads alone, to tell them from the drawing.
    [
      'analytics (all), reads',
      async () => {
        await loadBusinessAnalytics({
          db,
          book: f.book,
          periodState: { ...periodState, period: 'all' },
          categories: f.categories,
          counterparties: f.counterparties,
          now: Date.now(),
        });
      },
    ],
  ];
  const med = (a: number[]) => {
    const sorted = [...a].sort((x, y) => x - y);
    return { median: sorted[Math.floor(sorted.length / 2)]!, max: sorted[sorted.length - 1]! };
  };
  const measure = async (): Promise<Figures> => {
    const out: Figures = {};
    const times = new Map<string, number[]>(screens.map(([name]) => [name, []]));
    for (let i = 0; i < runs + 2; i++) {
      for (const [name, body] of screens) {
        const t = performance.now();
        await body();
        if (i >= 2) times.get(name)!.push(performance.now() - t);
      }
    }
    for (const [name, list] of times) out[name] = med(list);
    // The analytics' grouped reads over five years: each side over both kinds, and each over the
    // one kind the screen shows, interleaved so that a busy machine weighs on both alike.
    const to = Date.now() + 86_400_000;
    const from = new Date(new Date().getFullYear() - 5, 0, 1).getTime();
    const plain: number[] = [];
    const ownKind: number[] = [];
    for (let i = 0; i < runs + 2; i++) {
      let t = performance.now();
      await Promise.all([counterpartySums(db, f.book.id, from, to), categorySums(db, f.book.id, from, to)]);
      if (i >= 2) plain.push(performance.now() - t);
      t = performance.now();
      await clientIncomeAndCategoryExpense(db, f.book.id, from, to);
      if (i >= 2) ownKind.push(performance.now() - t);
    }
    out['groups, both kinds'] = med(plain);
    out['groups, own kind'] = med(ownKind);
    return out;
  };
  if (profile) {
    const traces: Record<string, Awaited<ReturnType<typeof traceRun>>[]> = {};
    for (const [name, body] of screens) {
      for (let i = 0; i < 2; i++) await body();
      traces[name] = [];
      for (let i = 0; i < runs; i++) traces[name].push(await traceRun(body));
    }
    root.unmount();
    host.remove();
    return { operations, seedMs, traces };
  }
  const results = await measure();
  // The earlier loaders' answers against the current ones on the same book: the same figures.
  const differences: string[] = [];
  if (before) {
    const now = Date.now();
    const same = (name: string, a: unknown, b: unknown) => {
      const text = (v: unknown) => JSON.stringify(v, (_, x) => (x instanceof Set ? [...x] : x));
      if (text(a) !== text(b)) differences.push(name);
    };
    const args = { bookId: f.book.id, counterparties: f.counterparties, now };
    same(
      'dashboard',
      await before.loadBusinessDashboardData(db, args),
      await current.loadBusinessDashboardData(db, args),
    );
    for (const p of ['month', '6m', 'year', 'all'] as const)
      same(
        `cash flow ${p}`,
        await before.loadBusinessCashFlow(db, f.book.id, p, now),
        await current.loadBusinessCashFlow(db, f.book.id, p, now),
      );
    same(
      'taxes',
      await before.loadTaxTotals(db, f.book.id, now),
      await current.loadTaxTotals(db, f.book.id, now),
    );
    same(
      'receivables',
      await before.loadOpenPlanned(db, f.book.id),
      await current.loadOpenPlanned(db, f.book.id),
    );
    for (const period of ['this-month', 'quarter', 'year', 'all'] as const) {
      const input = {
        db,
        book: f.book,
        periodState: { ...periodState, period },
        categories: f.categories,
        counterparties: f.counterparties,
        now,
      };
      same(
        `analytics ${period}`,
        await before.loadBusinessAnalytics(input),
        await current.loadBusinessAnalytics(input),
      );
    }
  }
  let plainIndex: Figures | null = null;
  if (withPlainIndex) {
    // The page's connections change no schema: the runner swaps the index on the headless
    // host's test lane, over the same book file, and says when it is done.
    const w = window as unknown as { __benchPlainIndex?: { statements: string[]; done?: () => void } };
    await new Promise<void>((done) => {
      w.__benchPlainIndex = { statements: PLAIN_TIME_INDEX, done };
    });
    plainIndex = await measure();
  }
  root.unmount();
  host.remove();
  return { operations, seedMs, results, plainIndex, compared: before ? differences : null };
}

(window as unknown as { __runBusinessBench: typeof runBusinessBench }).__runBusinessBench = runBusinessBench;
