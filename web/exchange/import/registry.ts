// The importers of other programs' files, declared once: each entry carries every facet the
// wizard and the reader need (label, tile icon, detector, parser), so an importer without one
// does not compile. Every other list of importers is read from this table. Each importer's
// parsing is loaded on first use; its detector is not, so a file is ranked without loading any.
import type { AppIconName } from '@ui/app-icons';
import {
  detectAlzex,
  detectCoinkeeper,
  detectElba,
  detectOnemoney,
  detectSpreadsheetTemplate,
  detectZenmoney,
} from './importers/detect';
import type { ImportDetectInput, ImportParseInput } from './importers/importer-input';
import type { ImportParseResult, ImportRow } from './types';

export type { ImportDetectInput, ImportParseInput } from './importers/importer-input';

interface ImporterModule {
  parse(input: ImportParseInput): Promise<ImportParseResult>;
  /** A record at a time, for an importer that need not hold the whole file. */
  walk?: (input: ImportParseInput) => Generator<ImportRow[], ImportParseResult>;
}

export interface ImporterEntry {
  /** The program's name as the wizard and the import's banner say it. */
  label: string;
  /** The icon of the wizard's tile (its title and subtitle are `import.source.<key>.*`). */
  icon: AppIconName;
  /** How likely a file is this program's export, from 0 to 1. */
  detect(input: ImportDetectInput): number;
  load(): Promise<ImporterModule>;
  /** Its records may name no account (a bank's QIF): they go to the account the wizard picks. */
  needsAccount: boolean;
}

/** In the wizard's order; detection takes the first on ties. */
export const IMPORTERS = {
  zenmoney: {
    label: 'Дзен-мани',
    icon: 'wallet',
    detect: detectZenmoney,
    load: () => import('./importers/zenmoney'),
    needsAccount: false,
  },
  coinkeeper: {
    label: 'CoinKeeper',
    icon: 'coins',
    detect: detectCoinkeeper,
    load: () => import('./importers/coinkeeper'),
    needsAccount: true,
  },
  onemoney: {
    label: '1Money',
    icon: 'card',
    detect: detectOnemoney,
    load: () => import('./importers/onemoney'),
    needsAccount: false,
  },
  elba: {
    label: 'Эльба',
    icon: 'briefcase',
    detect: detectElba,
    load: () => import('./importers/elba'),
    needsAccount: false,
  },
  alzex: {
    label: 'Alzex Finance',
    icon: 'wallet',
    detect: detectAlzex,
    load: () => import('./importers/alzex'),
    needsAccount: false,
  },
  'spreadsheet-template': {
    label: 'Шаблон Excel / Google Таблицы',
    icon: 'fileSpreadsheet',
    detect: detectSpreadsheetTemplate,
    load: () => import('./importers/spreadsheet-template'),
    needsAccount: false,
  },
} satisfies Record<string, ImporterEntry>;

export type ImportSourceKey = keyof typeof IMPORTERS;

export const KNOWN_SOURCES = Object.keys(IMPORTERS) as ImportSourceKey[];

export const loadImporter = (source: ImportSourceKey): Promise<ImporterModule> => IMPORTERS[source].load();

export interface ImportParser {
  source: ImportSourceKey;
  sourceLabel: string;
  needsAccount: boolean;
  detect(input: ImportDetectInput): number;
  parse(input: ImportParseInput): Promise<ImportParseResult>;
}

export const ALL_PARSERS: readonly ImportParser[] = KNOWN_SOURCES.map((source) => {
  const entry: ImporterEntry = IMPORTERS[source];
  return {
    source,
    sourceLabel: entry.label,
    needsAccount: entry.needsAccount,
    detect: entry.detect,
    parse: async (input: ImportParseInput) => (await loadImporter(source)).parse(input),
  };
});

export const isKnownSource = (key: string): key is ImportSourceKey => Object.hasOwn(IMPORTERS, key);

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

/** The wizard's source tiles, in order: every importer, then the columns matched by hand. */
export const IMPORT_SOURCES: readonly { key: ImportSourceKey | 'generic'; icon: AppIconName }[] = [
  ...KNOWN_SOURCES.map((key) => ({ key, icon: IMPORTERS[key].icon })),
  { key: 'generic', icon: 'fileText' },
];
