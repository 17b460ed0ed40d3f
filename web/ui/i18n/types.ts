/** A flat map from dictionary key to text. Keys are never nested or split on dots. */
export type Dictionary = Readonly<Record<string, string>>;

/**
 * An area dictionary: every key of the area, with null where the text is not written yet. A null
 * entry is left out of the merge, so the lookup falls back (English to Russian, then the key).
 */
export type AreaDictionary = Readonly<Record<string, string | null>>;
