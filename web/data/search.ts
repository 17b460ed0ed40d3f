// Search helpers of the data layer; the folding itself lives below every layer, so the kit's
// pickers fold as the database does.

/** Makes text literal inside a LIKE pattern used with ESCAPE '\'. */
export function escapeLike(text: string): string {
  return text.replace(/[\\%_]/g, (c) => `\\${c}`);
}
