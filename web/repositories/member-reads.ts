// The members this device knows: local people and cloud users, never journaled themselves.
import { sql } from 'drizzle-orm';
import { live } from './book-rows';
import { MEMBER_COLUMNS, type MemberRow, selectFirst, selectFrom } from './rows';
import type { Db } from './statements';

// ---- members (local to this device, never journaled)

export const listMembers = (db: Db) => selectFrom<MemberRow>(db, 'member', MEMBER_COLUMNS, live);
export const getMember = (db: Db, id: string) =>
  selectFirst<MemberRow>(db, 'member', MEMBER_COLUMNS, sql`"id" = ${id} AND ${live}`);
export const findMemberByCloudUserId = (db: Db, cloudUserId: string) =>
  selectFirst<MemberRow>(db, 'member', MEMBER_COLUMNS, sql`"cloud_user_id" = ${cloudUserId} AND ${live}`);
