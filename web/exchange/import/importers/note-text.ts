// The note an importer writes: parts joined, tag cells split and put after the comment.

export const joinNonEmpty = (parts: readonly (string | null | undefined)[], sep = ' · '): string =>
  parts.filter((p): p is string => !!p && p !== '').join(sep);

/** Tag cells: split at "," or ";", a leading "#" dropped. */
export const splitTags = (cell: string): string[] =>
  cell
    .split(/[,;]/)
    .map((t) => t.trim().replace(/^#/, '').trim())
    .filter((t) => t !== '');

/** The comment followed by the tags ("#a #b"), after one space when there is a comment. */
export function withTags(text: string | null, tags: readonly string[]): string | null {
  const tagText = tags.map((t) => `#${t}`).join(' ');
  if (!text && tagText === '') return null;
  if (!text) return tagText;
  return tagText === '' ? text : `${text} ${tagText}`;
}
