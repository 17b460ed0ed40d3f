// Stored JSON read back: settings, templates and attributes that another version or device may
// have written in another form.

/** The JSON object in `text`, or null for anything else (unreadable text, arrays, scalars). */
export function parseJsonObject(text: unknown): Record<string, unknown> | null {
  if (typeof text !== 'string' || text === '') return null;
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}
