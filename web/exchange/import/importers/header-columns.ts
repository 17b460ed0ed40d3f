// A file's header row matched to the fields an importer reads, and the cells of a row by column.

export function normHeader(h: string, punctuation = false): string {
  let s = h
    .toLowerCase()
    .replace(/ё/g, 'е')
    .replace(/[\s_\-—–]/g, '');
  if (punctuation) s = s.replace(/[.,;:«»"'()]/g, '');
  return s;
}

/** Each field's column: the first alias (in order) equal to some header picks that header. */
export function matchColumns<F extends string>(
  headers: readonly string[],
  fields: Record<F, readonly string[]>,
  punctuation = false,
): Record<F, number> {
  const normal = headers.map((h) => normHeader(h, punctuation));
  const out = {} as Record<F, number>;
  for (const field of Object.keys(fields) as F[]) {
    out[field] = -1;
    for (const alias of fields[field]) {
      const i = normal.indexOf(normHeader(alias, punctuation));
      if (i >= 0) {
        out[field] = i;
        break;
      }
    }
  }
  return out;
}

export const missingFields = <F extends string>(cols: Record<F, number>, required: readonly F[]): F[] =>
  required.filter((f) => cols[f] < 0);

export const cellAt = (row: readonly string[], i: number): string => (i < 0 ? '' : (row[i] ?? '').trim());
