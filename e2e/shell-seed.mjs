// Seeds an application data folder through the headless host before the application starts: the
// same migrations and SQL bridge the application uses, driven over its line protocol.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot } from './harness.mjs';

export const headlessBinary =
  process.env.QUORVA_HEADLESS ?? join(repoRoot, process.env.BUILD_DIR ?? 'build', 'bin', 'quorva-headless');
/** The headless host built beside an application executable: another build's seeds its own books. */
export const headlessBeside = (appBinary) => join(dirname(appBinary), 'quorva-headless');
const DB = 'sqlite:quorva.sqlite';

/**
 * A headless host over `dataHome` (another build's `binary`, to seed a book its own migrations
 * made); `call` answers the value or throws the failure text.
 */
export function openHeadless(dataHome, binary = headlessBinary) {
  if (!existsSync(binary)) throw new Error(`no headless host at ${binary}`);
  mkdirSync(dataHome, { recursive: true });
  const child = spawn(binary, [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const pending = new Map();
  let next = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if ('error' in msg) p.reject(new Error(`${p.cmd}: ${msg.error}`));
    else p.resolve(msg.ok);
  });
  child.on('exit', () => {
    for (const p of pending.values()) p.reject(new Error('quorva-headless ended'));
    pending.clear();
  });
  const call = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { cmd, resolve, reject });
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  return {
    call,
    load: () => call('plugin:sql|load', { db: DB }),
    execute: (query, values = []) => call('plugin:sql|execute', { db: DB, query, values }),
    select: (query, values = []) => call('plugin:sql|select', { db: DB, query, values }),
    batch: (statements) => call('plugin:sql|execute_batch', { db: DB, statements }),
    async close() {
      child.stdin.end();
      await new Promise((r) => {
        if (child.exitCode !== null) r();
        else child.once('exit', r);
        setTimeout(() => {
          child.kill('SIGKILL');
          r();
        }, 3000);
      });
    },
  };
}

/** A row's created, updated, clock and device columns as `device` writes its `n`th change at `now`. */
export const stampsOf =
  (device) =>
  (now, n = 0) => [
    now,
    now,
    `${String(now).padStart(15, '0')}-${String(n).padStart(8, '0')}-${device}`,
    device,
  ];
const stamp = stampsOf('0190a000-0000-7000-8000-00000000e2e0');

/** Writes a setting row, as the application stores it. */
export async function setSetting(h, key, value) {
  await h.execute(
    'INSERT INTO app_setting (key, value, updated_at) VALUES (?, ?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at',
    [key, value, Date.now()],
  );
}

/**
 * A personal book with one account and `operations` completed expenses spread over the last
 * three years, made the current book. With `categories` and `counterparties` the operations are
 * spread over that many expense categories and, one in two, counterparties. Answers the book's id.
 */
export async function seedBook(
  h,
  { name = 'Домашняя книга', operations = 0, kind = 'personal', categories = 0, counterparties = 0 } = {},
) {
  const now = Date.now();
  const bookId = randomUUID();
  const accountId = randomUUID();
  await h.execute(
    `INSERT INTO currency (code, name, symbol, created_at, updated_at, hlc, device_id)
     VALUES ('RUB', 'Российский рубль', '₽', ?, ?, ?, ?) ON CONFLICT DO NOTHING`,
    stamp(now),
  );
  await h.execute(
    'INSERT INTO book (id, name, kind, default_currency, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
    [bookId, name, kind, 'RUB', ...stamp(now, 1)],
  );
  await h.execute(
    `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
     VALUES (?, ?, 'Карта', 'card', 'RUB', 10000000, ?, ?, ?, ?)`,
    [accountId, bookId, ...stamp(now, 2)],
  );
  const categoryIds = Array.from({ length: categories }, () => randomUUID());
  for (const [i, id] of categoryIds.entries())
    await h.execute(
      `INSERT INTO category (id, book_id, name, kind, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, 'expense', ?, ?, ?, ?)`,
      [id, bookId, `Категория ${i + 1}`, ...stamp(now, 3)],
    );
  const counterpartyIds = Array.from({ length: counterparties }, () => randomUUID());
  for (const [i, id] of counterpartyIds.entries())
    await h.execute(
      `INSERT INTO counterparty (id, book_id, name, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, ?, ?, ?)`,
      [id, bookId, `Контрагент ${i + 1}`, ...stamp(now, 4)],
    );
  const span = 3 * 365 * 86_400_000;
  const ROWS = 200;
  for (let done = 0; done < operations; ) {
    const statements = [];
    for (let s = 0; s < 50 && done < operations; s++) {
      const n = Math.min(ROWS, operations - done);
      const values = [];
      const marks = [];
      for (let i = 0; i < n; i++, done++) {
        marks.push('(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)');
        values.push(
          randomUUID(),
          bookId,
          accountId,
          categoryIds.length ? categoryIds[done % categoryIds.length] : null,
          counterpartyIds.length && done % 2 === 0
            ? counterpartyIds[(done >> 1) % counterpartyIds.length]
            : null,
          'expense',
          -(100 + ((done * 7919) % 500_000)),
          'RUB',
          now - Math.floor((((done * 104_729) % 1_000_003) / 1_000_003) * span),
          `Покупка №${done}`,
          'completed',
          ...stamp(now, 10 + done),
        );
      }
      statements.push({
        query: `INSERT INTO "transaction" (id, book_id, account_id, category_id, counterparty_id, kind, amount_minor, currency, occurred_at, description, status, created_at, updated_at, hlc, device_id) VALUES ${marks.join(', ')}`,
        values,
      });
    }
    await h.batch(statements);
  }
  await setSetting(h, 'current_book_id', bookId);
  return bookId;
}

/** Opens a fresh data folder, runs `fn` with the host (of `binary` when given), and closes it. */
export async function withHeadless(dataHome, fn, binary = headlessBinary) {
  const h = openHeadless(dataHome, binary);
  try {
    await h.load();
    return await fn(h);
  } finally {
    await h.close();
  }
}

/** Rows of a select on the folder's book, read by a headless host of its own. */
export const selectIn = (dataHome, query, values = []) =>
  withHeadless(dataHome, (h) => h.select(query, values));

/** The named account's balance: its opening balance and its completed live operations. */
export async function accountBalance(dataHome, name) {
  const [r] = await selectIn(
    dataHome,
    `SELECT a.initial_balance_minor + COALESCE((SELECT sum(t.amount_minor) FROM "transaction" t WHERE t.account_id = a.id AND t.deleted_at IS NULL AND t.status = 'completed'), 0) AS b FROM account a WHERE a.name = ?`,
    [name],
  );
  return Number(Object.values(r)[0]);
}

/**
 * A second personal book «Семья» with one cash account «Общий» of `balanceMinor`, its rows
 * stamped `stamps` (the book's, the account's); answers the book's id.
 */
export async function seedFamilyBook(h, balanceMinor, [bookStamp, accountStamp]) {
  const family = randomUUID();
  await h.execute(
    'INSERT INTO book (id, name, kind, default_currency, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
    [family, 'Семья', 'personal', 'RUB', ...bookStamp],
  );
  await h.execute(
    `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
     VALUES (?, ?, 'Общий', 'cash', 'RUB', ?, ?, ?, ?, ?)`,
    [randomUUID(), family, balanceMinor, ...accountStamp],
  );
  return family;
}
