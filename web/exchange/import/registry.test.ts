import { enScreens } from '@ui/i18n/dict/en/screens';
import { ruScreens } from '@ui/i18n/dict/ru/screens';
import { describe, expect, it } from 'vitest';
import * as HEADERS from './importers/header-aliases';
import {
  IMPORT_SOURCES,
  IMPORTERS,
  type ImporterEntry,
  KNOWN_SOURCES,
  loadImporter,
  parserFor,
} from './registry';

describe('the importers table', () => {
  it('is what each importer says of itself, and what the tiles say of it', async () => {
    for (const source of KNOWN_SOURCES) {
      const module = (await loadImporter(source)) as unknown as { SOURCE: string; LABEL: string };
      expect([module.SOURCE, module.LABEL]).toEqual([source, IMPORTERS[source].label]);
    }
    for (const { key } of IMPORT_SOURCES) {
      for (const dict of [ruScreens, enScreens]) {
        expect(dict[`import.source.${key}.title`], key).toBeTruthy();
        expect(dict[`import.source.${key}.subtitle`], key).toBeTruthy();
      }
    }
  });

  it('takes no entry without every facet', () => {
    const noDetector = {
      label: 'Новый',
      icon: 'wallet',
      load: () => import('./importers/alzex'),
      needsAccount: false,
    };
    // @ts-expect-error an importer without a detector does not compile
    const entry: ImporterEntry = noDetector;
    expect(entry.label).toBe('Новый');
  });
});

describe('shared header aliases', () => {
  it('mix no scripts within a name', () => {
    for (const alias of Object.values(HEADERS).flat()) {
      expect(/[a-z]/i.test(alias) && /[а-яё]/i.test(alias), alias).toBe(false);
    }
  });

  it.each(['coinkeeper', 'alzex'])('%s reads the account a row leaves from "FromAccount"', async (source) => {
    const bytes = new TextEncoder().encode(
      'Date,FromAccount,Amount,Category,Type\n2024-03-15,Карта,-120,Еда,expense\n',
    );
    const result = await parserFor(source)!.parse({ bytes, fileName: `${source}.csv`, hints: {} });
    expect(result.rows.map((r) => r.tx?.accountId)).toEqual(['pending-account:Карта:RUB']);
  });
});
