// The import wizard's texts, read in the interface language.
import type { Translate } from '@ui/i18n';

const WIZ = 'import.wizard.';

export const importTexts = (t: Translate) => {
  const rowsN = (count: number) => t(`${WIZ}rows`, { count });
  const willBeSkipped = (count: number) => t(`${WIZ}willBeSkipped`, { count });
  const w = (key: string) => t(`${WIZ}${key}`);
  return {
    closeTitle: w('closeTitle'),
    closeBody: w('closeBody'),
    closeStay: w('closeStay'),
    closeNow: w('closeNow'),
    sourceTitle: w('sourceTitle'),
    sourceLead: w('sourceLead'),
    lastSource: (title: string) => t(`${WIZ}lastSource`, { title }),
    cancel: w('cancel'),
    back: w('back'),
    pickTitle: w('pickTitle'),
    pickLead: [w('pickLead.0'), { code: '.xlsx' }, w('pickLead.2')],
    pickNotes: [
      [w('pickNotes.csv.0'), { code: ',' }, ', ', { code: ';' }, w('pickNotes.csv.4')],
      [w('pickNotes.xlsx')],
      [
        w('pickNotes.json.0'),
        { code: '[{...}]' },
        w('pickNotes.json.2'),
        { code: '{"transactions": [...]}' },
        w('pickNotes.json.4'),
      ],
      [
        w('pickNotes.date.0'),
        { code: '2024-03-15' },
        w('pickNotes.date.or'),
        { code: '2024-03-15T10:20:00Z' },
        w('pickNotes.date.4'),
        { code: '15.03.2024' },
        w('pickNotes.date.6'),
        { code: '15/03/2024' },
        w('pickNotes.date.8'),
      ],
      [
        w('pickNotes.amount.0'),
        { code: '-1 234,56' },
        w('pickNotes.date.or'),
        { code: '1234.56' },
        w('pickNotes.amount.4'),
      ],
      [w('pickNotes.undo')],
    ],
    pickButton: w('pickButton'),
    reading: w('reading'),
    mapTitle: w('mapTitle'),
    detected: (label: string) => t(`${WIZ}detected`, { label }),
    usePreset: w('usePreset'),
    continueManually: w('continueManually'),
    defaultAccount: w('defaultAccount'),
    noDefaultAccount: '—',
    fileLine: (name: string, format: string, n: number) =>
      t(`${WIZ}fileLine`, { name, format, rows: rowsN(n) }),
    headerLine: (line: number) => t(`${WIZ}headerLine`, { line }),
    colColumn: w('colColumn'),
    colSample: w('colSample'),
    colTarget: w('colTarget'),
    unnamedColumn: (n: number) => t(`${WIZ}unnamedColumn`, { n }),
    previewNext: w('previewNext'),
    previewDisabledHint: w('previewDisabledHint'),
    errNoAccount: w('errNoAccount'),
    errNoDate: w('errNoDate'),
    errNoAmount: w('errNoAmount'),
    previewTitle: w('previewTitle'),
    previewCount: (count: number) => t(`${WIZ}previewCount`, { count }),
    previewDefault: (name: string) => t(`${WIZ}previewDefault`, { name }),
    previewNoDefault: w('previewNoDefault'),
    previewTransfers: (count: number) => t(`${WIZ}previewTransfers`, { count }),
    previewSkipped: (n: number) => ` · ${willBeSkipped(n)}`,
    dateOrderQuestion: (sample: string) => t(`${WIZ}dateOrderQuestion`, { sample }),
    dateOrderDayFirst: (reading: string) => t(`${WIZ}dateOrderDayFirst`, { reading }),
    dateOrderMonthFirst: (reading: string) => t(`${WIZ}dateOrderMonthFirst`, { reading }),
    dateOrderHint: w('dateOrderHint'),
    colDate: w('colDate'),
    colAmount: w('colAmount'),
    colAccount: w('colAccount'),
    colTarget2: w('colTarget2'),
    colDescription: w('colDescription'),
    colCounterparty: w('colCounterparty'),
    colCategory: w('colCategory'),
    previewMore: (count: number) => t(`${WIZ}previewMore`, { count }),
    importN: (n: number) => t(`${WIZ}importN`, { n }),
    parserTitle: (label: string) => t(`${WIZ}parserTitle`, { label }),
    parserFile: (name: string, count: number) => t(`${WIZ}parserFile`, { name, count }),
    parserSkipped: (n: number) => ` · ${willBeSkipped(n)}`,
    skipReasonsTitle: w('skipReasonsTitle'),
    skipReason: (reason: string, n: number) =>
      t(`${WIZ}skipReason`, { reason: reason.replace(/[.\s]+$/, ''), rows: rowsN(n) }),
    skipNoReason: w('skipNoReason'),
    readingProgress: (percent: number) => t(`${WIZ}readingProgress`, { percent }),
    readingCancel: w('readingCancel'),
    parserAccounts: (names: string) => t(`${WIZ}parserAccounts`, { names }),
    parserCategories: (n: number) => t(`${WIZ}parserCategories`, { n }),
    openAsGeneric: w('openAsGeneric'),
    running: w('running'),
    actionReadFile: w('actionReadFile'),
    actionParser: (title: string) => t(`${WIZ}actionParser`, { title }),
    dash: '—',
  };
};

export type ImportTexts = ReturnType<typeof importTexts>;

export type TextPart = string | { code: string };
