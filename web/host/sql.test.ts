import { describe, expect, it } from 'vitest';
import { closeAllDatabases, executeBatch, SqlDatabase } from './sql';
import { restartHeadlessHost, testScript } from './testing';

describe('SQL bridge binding', () => {
  it('loads, executes, selects in column order, batches and closes', async () => {
    await restartHeadlessHost();
    const db = await SqlDatabase.load('sqlite:quorva.sqlite');
    expect(db.path).toBe('sqlite:quorva.sqlite');

    const inserted = await db.execute('INSERT INTO app_setting (key, value, updated_at) VALUES (?, ?, ?)', [
      'k',
      'v',
      5,
    ]);
    expect(inserted).toEqual({ rowsAffected: 1, lastInsertId: expect.any(Number) });
    const untouched = await db.execute("UPDATE app_setting SET value = 'x' WHERE key = 'none'");
    expect(untouched.rowsAffected).toBe(0);

    const rows = await db.select<Record<string, unknown>>(
      "SELECT updated_at AS z, value AS a, key AS m FROM app_setting WHERE key = 'k'",
    );
    expect(rows).toEqual([{ z: 5, a: 'v', m: 'k' }]);
    expect(Object.keys(rows[0] ?? {})).toEqual(['z', 'a', 'm']);

    await executeBatch(db.path, [{ query: 'DELETE FROM app_setting WHERE key = ?', values: ['k'] }]);
    expect(await db.select("SELECT key FROM app_setting WHERE key = 'k'")).toEqual([]);

    // Named columns come as the JSON their text holds; text that is not JSON is refused.
    await expect(db.select(`SELECT json_array(1, 'a"b') AS j, '[1]' AS t`, [], ['j'])).resolves.toEqual([
      { j: [1, 'a"b'], t: '[1]' },
    ]);
    await expect(db.select(`SELECT '[1,' AS j`, [], ['j'])).rejects.toThrow(/column j was to hold JSON/);

    await expect(db.close()).resolves.toBe(true);
    await expect(db.select('SELECT 1 AS one')).rejects.toThrow(/closed pool/);
    const again = await SqlDatabase.load('sqlite:quorva.sqlite');
    await expect(again.select('SELECT 1 AS one')).resolves.toEqual([{ one: 1 }]);
    await expect(closeAllDatabases()).resolves.toBe(true);
  });

  it('loads with selects, each answering its rows in column order or its own failure', async () => {
    await restartHeadlessHost();
    const { database, results } = await SqlDatabase.loadAndSelect('sqlite:quorva.sqlite', [
      { query: 'SELECT ? AS z, ? AS a', values: ['x', 'y'] },
      { query: 'SELECT x FROM nope', values: [] },
    ]);
    expect(database.path).toBe('sqlite:quorva.sqlite');
    expect(results).toEqual([
      { rows: [{ z: 'x', a: 'y' }] },
      { error: 'error returned from database: (code: 1) no such table: nope' },
    ]);
    expect(Object.keys((results[0] as { rows: object[] }).rows[0] ?? {})).toEqual(['z', 'a']);
    await expect(database.select('SELECT 1 AS one')).resolves.toEqual([{ one: 1 }]);
    await closeAllDatabases();
  });

  it("gives back text holding NUL whole, and refuses a lone surrogate at once as that call's error", async () => {
    await restartHeadlessHost();
    const db = await SqlDatabase.load('sqlite:quorva.sqlite');
    await testScript('CREATE TABLE nul_text (t TEXT)');
    const texts = ['a\u0000b', '\u0000', 'Кофе\u0000 и чай'];
    for (const t of texts) await db.execute('INSERT INTO nul_text (t) VALUES (?)', [t]);
    const rows = await db.select<{ t: string; h: string }>(
      'SELECT t, hex(t) AS h FROM nul_text ORDER BY rowid',
    );
    expect(rows.map((r) => r.t)).toEqual(texts);
    // 'a', NUL, 'b'; NUL; then the UTF-8 of "Кофе", NUL, " и чай".
    expect(rows.map((r) => r.h)).toEqual(['610062', '00', 'D09AD0BED184D0B500' + '20D0B820D187D0B0D0B9']);

    await expect(db.execute('INSERT INTO nul_text (t) VALUES (?)', ['a\ud800b'])).rejects.toThrow(
      'invalid request: a text holds a lone surrogate, which is not Unicode',
    );
    // Answered as that call's error (the host used to leave it unanswered); the next call goes on.
    await expect(db.select('SELECT count(*) AS n FROM nul_text')).resolves.toEqual([{ n: 3 }]);
    await closeAllDatabases();
  });
});
