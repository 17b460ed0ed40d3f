// The settings table: one text value a key.
import { escapeLike } from '@data/search';
import { sql } from 'drizzle-orm';
import { type Db, selectColumn, selectScalar } from './statements';

export async function readSetting(db: Db, key: string): Promise<string | null> {
  const v = await selectScalar<unknown>(db, sql`SELECT "value" FROM "app_setting" WHERE "key" = ${key}`);
  return v === null || v === undefined ? null : String(v);
}

export async function upsertSetting(db: Db, key: string, value: string, updatedAt: number): Promise<void> {
  await db.run(
    sql`INSERT INTO "app_setting" ("key", "value", "updated_at") VALUES (${key}, ${value}, ${updatedAt})
        ON CONFLICT ("key") DO UPDATE SET "value" = excluded."value", "updated_at" = excluded."updated_at"`,
  );
}

/** Inserts the key unless it exists; an existing value stays. */
export async function insertSettingIfAbsent(
  db: Db,
  key: string,
  value: string,
  updatedAt: number,
): Promise<void> {
  await db.run(
    sql`INSERT INTO "app_setting" ("key", "value", "updated_at") VALUES (${key}, ${value}, ${updatedAt})
        ON CONFLICT ("key") DO NOTHING`,
  );
}

export async function deleteSetting(db: Db, key: string): Promise<void> {
  await db.run(sql`DELETE FROM "app_setting" WHERE "key" = ${key}`);
}

/** Keys that begin with `prefix`, matched literally (a book id never holds LIKE wildcards, but stay safe). */
export async function listSettingKeys(db: Db, prefix: string): Promise<string[]> {
  const pattern = `${escapeLike(prefix)}%`;
  const keys = await selectColumn<string>(
    db,
    sql`SELECT "key" FROM "app_setting" WHERE "key" LIKE ${pattern} ESCAPE '\\'`,
  );
  return keys.map(String);
}
