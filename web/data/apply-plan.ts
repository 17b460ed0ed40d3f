// The records the merge hands to the database writer: rows to insert, fields that won their
// clocks, soft deletes that won, and what the writer could not apply.
import type { Hlc } from '@data/hlc';

export type ApplyOp = 'insert' | 'update' | 'delete';

export interface ApplyInsert {
  table: string;
  row_id: string;
  fields: Record<string, unknown>;
  field_clocks: Record<string, Hlc>;
  hlc: Hlc;
}

export interface ApplyFieldUpdate {
  table: string;
  row_id: string;
  field: string;
  value: unknown;
  hlc: Hlc;
}

export interface ApplyDelete {
  table: string;
  row_id: string;
  hlc: Hlc;
}

export interface ApplyPlan {
  inserts: ApplyInsert[];
  fieldUpdates: ApplyFieldUpdate[];
  deletes: ApplyDelete[];
}

export interface ApplyContext {
  /** The envelope's writer. */
  remoteDeviceId: string;
  now: number;
  bookId: string;
  /** Where the envelope's log position puts rows on their names (`logOrderOf`). */
  logOrder?: readonly { table: string; row_id: string; hlc: Hlc; returns?: boolean; unnamed?: boolean }[];
  /** The envelope is this device's own, read back from the log. */
  own?: boolean;
}

export interface FailedRow {
  table: string;
  row_id: string;
  op: ApplyOp;
  error: string;
}

export interface ApplyResult {
  failedRows: FailedRow[];
}

export interface ApplyProgress {
  phase: ApplyOp;
  current: number;
  total: number;
}

export const emptyPlan = (): ApplyPlan => ({ inserts: [], fieldUpdates: [], deletes: [] });
