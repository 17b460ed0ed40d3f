// Whether a file's slash dates are day or month first, and the question to the preview when none
// of them tells.
import { SlashEvidence, type SlashOrder } from '../cells';
import type { ImportParseResult } from '../types';

/**
 * The order a file's slash dates are read in: the user's answer, else what the dates show (a
 * first field above 12 means day first, a second month first), else the importer's default.
 * `sample` is a date that reads both ways when none of them tells.
 */
export function slashOrderOf(
  dates: Iterable<string>,
  answer: SlashOrder | undefined,
  fallback: SlashOrder,
): { order: SlashOrder; sample: string | null } {
  const evidence = new SlashEvidence();
  for (const d of dates) evidence.add(d);
  return slashOrderFrom(evidence, answer, fallback);
}

export const slashOrderFrom = (
  evidence: SlashEvidence,
  answer: SlashOrder | undefined,
  fallback: SlashOrder,
): { order: SlashOrder; sample: string | null } => ({
  order: answer ?? evidence.order() ?? fallback,
  sample: evidence.ambiguous() ? evidence.sample : null,
});

/** Asks the preview which order a date that reads both ways is in, with both readings. */
export function askDateOrder(
  result: ImportParseResult,
  facts: { order: SlashOrder; sample: string | null },
  read: (text: string, order: SlashOrder) => number | null,
): ImportParseResult {
  const { order, sample } = facts;
  if (sample !== null) {
    result.ambiguousDate = {
      sample,
      dayFirst: read(sample, 'day-first'),
      monthFirst: read(sample, 'month-first'),
      order,
    };
  }
  return result;
}
