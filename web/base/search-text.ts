// Search text helpers shared by the kit's pickers and the data layer. The database's *_norm columns
// are filled by triggers that must produce byte for byte what normalizeSearchText produces.

const RU_UPPER = 'АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁ';
const RU_LOWER = 'абвгдежзийклмнопрстуфхцчшщъыьэюяё';
const FOLD = new Map<string, string>();
for (let i = 0; i < 26; i++) FOLD.set(String.fromCharCode(65 + i), String.fromCharCode(97 + i));
for (let i = 0; i < RU_UPPER.length; i++) FOLD.set(RU_UPPER[i] as string, RU_LOWER[i] as string);

// Exactly the keys of FOLD: А-Я is the contiguous block U+0410-U+042F.
const CAPITALS = /[A-ZА-ЯЁ]/g;

/** Lower-cases ASCII and Russian capitals (Ё included) and nothing else. */
export function normalizeSearchText(text: string): string {
  return text.replace(CAPITALS, (ch) => FOLD.get(ch) ?? ch);
}

export const LAYOUT_LATIN = "qwertyuiop[]asdfghjkl;'zxcvbnm,./`";
export const LAYOUT_CYRILLIC = 'йцукенгшщзхъфывапролджэячсмитьбю.ё';

const TO_CYRILLIC = new Map<string, string>();
const TO_LATIN = new Map<string, string>();
for (let i = 0; i < LAYOUT_LATIN.length; i++) {
  const lat = LAYOUT_LATIN[i] as string;
  const cyr = LAYOUT_CYRILLIC[i] as string;
  TO_CYRILLIC.set(lat, cyr);
  TO_LATIN.set(cyr, lat);
}

const retype = (text: string, table: Map<string, string>) => {
  let out = '';
  for (const ch of text.toLowerCase()) out += table.get(ch) ?? ch;
  return out;
};

export const toCyrillicLayout = (text: string) => retype(text, TO_CYRILLIC);
export const toLatinLayout = (text: string) => retype(text, TO_LATIN);

/** Finds needle in haystack, also when it was typed on the other keyboard layout. */
export function indexOfWithLayoutSwap(haystack: string, needle: string): number {
  if (needle === '') return -1;
  const direct = haystack.indexOf(needle);
  if (direct >= 0) return direct;
  const cyr = toCyrillicLayout(needle);
  if (cyr !== needle) {
    const i = haystack.indexOf(cyr);
    if (i >= 0) return i;
  }
  const lat = toLatinLayout(needle);
  if (lat !== needle) {
    const i = haystack.indexOf(lat);
    if (i >= 0) return i;
  }
  return -1;
}
