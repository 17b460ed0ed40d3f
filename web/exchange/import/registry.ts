// The importers of other programs' files: their order, labels and detection, each importer's
// parsing loaded on first use.
import type { ImportDetectInput, ImportParseInput } from './importers/common';
import { DETECTORS } from './importers/detect';
import type { ImportParseResult } from './types';

export type { ImportDetectInput, ImportParseInput } from './importers/common';

export const KNOWN_SOURCES = [
  'zenmoney',
  'coinkeeper',
  'onemoney',
  'elba',
  'alzex',
  'spreadsheet-template',
] as const;
export type ImportSourceKey = (typeof KNOWN_SOURCES)[number];

export const SOURCE_LABELS: Record<ImportSourceKey, string> = {
  zenmoney: 'Дзен-мани',
  coinkeeper: 'CoinKeeper',
  onemoney: '1Money',
  elba: 'Эльба',
  alzex: 'Alzex Finance',
  'spreadsheet-template': 'Шаблон Excel / Google Таблицы',
};

type ImporterModule = { parse(input: ImportParseInput): Promise<ImportParseResult> };

export const IMPORTER_LOADERS: Record<ImportSourceKey, () => Promise<ImporterModule>> = {
  zenmoney: () => import('./importers/zenmoney'),
  coinkeeper: () => import('./importers/coinkeeper'),
  onemoney: () => import('./importers/onemoney'),
  elba: () => import('./importers/elba'),
  alzex: () => import('./importers/alzex'),
  'spreadsheet-template': () => import('./importers/spreadsheet-template'),
};

export interface ImportParser {
  source: ImportSourceKey;
  sourceLabel: string;
  detect(input: ImportDetectInput): number;
  parse(input: ImportParseInput): Promise<ImportParseResult>;
}

export const ALL_PARSERS: readonly ImportParser[] = KNOWN_SOURCES.map((source) => ({
  source,
  sourceLabel: SOURCE_LABELS[source],
  detect: DETECTORS[source] as (input: ImportDetectInput) => number,
  parse: async (input: ImportParseInput) => (await IMPORTER_LOADERS[source]()).parse(input),
}));

export const isKnownSource = (key: string): key is ImportSourceKey =>
  (KNOWN_SOURCES as readonly string[]).includes(key);

export const parserFor = (key: string): ImportParser | undefined => ALL_PARSERS.find((p) => p.source === key);

export interface SourceDetection {
  source: ImportSourceKey;
  sourceLabel: string;
  confidence: number;
}

/** The most likely importer (the first in order on ties), or null when none scores above 0. */
export function detectBestSource(input: ImportDetectInput): SourceDetection | null {
  let best: SourceDetection | null = null;
  for (const p of ALL_PARSERS) {
    const confidence = p.detect(input);
    if (confidence > 0 && (best === null || confidence > best.confidence)) {
      best = { source: p.source, sourceLabel: p.sourceLabel, confidence };
    }
  }
  return best;
}

export const AUTO_DETECT_MIN_CONFIDENCE = 0.85;

/** The wizard's source tiles, in order. */
export const IMPORT_SOURCES = [
  { key: 'zenmoney', title: 'Дзен-мани', subtitle: 'XLSX-экспорт', icon: 'wallet' },
  { key: 'coinkeeper', title: 'CoinKeeper', subtitle: 'CSV или QIF', icon: 'coins' },
  { key: 'onemoney', title: '1Money', subtitle: 'CSV или XLSX', icon: 'card' },
  { key: 'elba', title: 'Эльба', subtitle: 'Выписка по р/с, КУДиР', icon: 'briefcase' },
  { key: 'alzex', title: 'Alzex Finance', subtitle: 'CSV или XLSX', icon: 'wallet' },
  {
    key: 'spreadsheet-template',
    title: 'Excel / таблица',
    subtitle: 'Шаблон квор.ва',
    icon: 'fileSpreadsheet',
  },
  {
    key: 'generic',
    title: 'Универсальный CSV / XLSX / JSON',
    subtitle: 'Сопоставить колонки вручную',
    icon: 'fileText',
  },
] as const;
