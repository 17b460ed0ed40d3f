// The import wizard: the source, the file, the column mapping and the previews of both paths.
// It hands a finished request to the root controller and shows the stage progress while the
// controller applies it.
import { dayMonthLabel, formatDateText, toIsoDate } from '@base/dates';
import {
  Alert,
  Button,
  cx,
  formatAmountMinor,
  Icon,
  LoadingScreen,
  Modal,
  Tooltip,
  useTranslate,
} from '@ui/index';
import { type ReactNode, useEffect, useRef, useState } from 'react';
import type { RunningProgress } from './apply';
import { parseDateCell, type SlashOrder } from './cells';
import { COLUMN_TARGET_LABELS, COLUMN_TARGETS, guessColumnTargets } from './mapping';
import {
  ImportReadCancelled,
  type ImportReadSession,
  type SessionJob,
  startReadSession,
} from './read-client';
import {
  type HeldCurrencies,
  type ParserSummary,
  PREVIEW_ROWS,
  type PreviewSummary,
  type ReadSummary,
  type TableSummary,
} from './read-session';
import { readerText } from './reader-texts';
import {
  AUTO_DETECT_MIN_CONFIDENCE,
  detectBestSource,
  IMPORT_SOURCES,
  isKnownSource,
  parserFor,
  type SourceDetection,
} from './registry';
import type {
  ColumnMapping,
  ColumnTarget,
  GenericImportRequest,
  ImportNameGroup,
  ImportPreviewRow,
  ParserImportRequest,
  PickedImportFile,
} from './types';
import { importTexts, type TextPart } from './wizard-texts';
import './import.css';

export const LAST_SOURCE_KEY = 'quorva.import.last-source.v1';

export interface WizardAccount {
  id: string;
  name: string;
  currency: string;
}

export interface ImportWizardProps {
  accounts: readonly WizardAccount[];
  categories?: readonly { id: string; name: string }[];
  /** The book's currency codes, as the apply checks a row's currency; unchecked when absent. */
  currencies?: readonly string[];
  onImport(request: GenericImportRequest): void;
  onImportFromParser(request: ParserImportRequest): void;
  onCancel(): void;
  onPickFile(): Promise<PickedImportFile | null>;
  runningProgress: RunningProgress | null;
  entry?: 'source' | 'generic';
  /** The error humanizer with an action phrase; the error's own text without it. */
  humanize?: (error: unknown, action: string) => string;
}

type Step = 'source' | 'pick' | 'map' | 'preview' | 'preview-parser';

function readLastSource(): string | null {
  try {
    return localStorage.getItem(LAST_SOURCE_KEY);
  } catch {
    return null;
  }
}
function storeLastSource(key: string) {
  try {
    localStorage.setItem(LAST_SOURCE_KEY, key);
  } catch {
    // Not remembered; the next import simply shows no hint.
  }
}

const plainHumanize = (e: unknown) => (e instanceof Error ? e.message : String(e));

function formatLabel(table: TableSummary, kind: PickedImportFile['kind']): string {
  if (table.sourceLabel) return table.sourceLabel;
  if (kind === 'xlsx') return 'Excel';
  if (kind === 'json') return 'JSON';
  return `CSV · ${table.delimiter === '\t' ? 'TAB' : table.delimiter}`;
}

function Parts({ parts }: { parts: readonly TextPart[] }) {
  return (
    <>
      {parts.map((p, i) =>
        typeof p === 'string' ? (
          // biome-ignore lint/suspicious/noArrayIndexKey: fixed text parts in a fixed order
          <span key={i}>{p}</span>
        ) : (
          // biome-ignore lint/suspicious/noArrayIndexKey: fixed text parts in a fixed order
          <code key={i}>{p.code}</code>
        ),
      )}
    </>
  );
}

/** The accounts' currencies as the apply will check them, for the preview to mark the same rows. */
function heldOf(
  accounts: readonly WizardAccount[],
  accountId: string,
  currencies: readonly string[] | undefined,
): HeldCurrencies {
  const account = accounts.find((a) => a.id === accountId);
  return {
    currency: account?.currency ?? accounts[0]?.currency ?? 'RUB',
    defaultAccount: account?.currency ?? null,
    accounts: accounts.map((a) => [a.name.trim().toLocaleLowerCase('ru'), a.currency]),
    ...(currencies ? { known: [...currencies] } : {}),
  };
}

const hasTarget = (mapping: ColumnMapping, target: ColumnTarget) => Object.values(mapping).includes(target);

export function ImportWizard({
  accounts,
  currencies,
  onImport,
  onImportFromParser,
  onCancel,
  onPickFile,
  runningProgress,
  entry = 'source',
  humanize = plainHumanize,
}: ImportWizardProps) {
  const t = useTranslate();
  const T = importTexts(t);
  const [step, setStep] = useState<Step>(entry === 'generic' ? 'pick' : 'source');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The picked file's name and kind: its bytes went to the reading session.
  const [file, setFile] = useState<Pick<PickedImportFile, 'name' | 'kind'> | null>(null);
  const [table, setTable] = useState<TableSummary | null>(null);
  const [preview, setPreview] = useState<
    | (PreviewSummary & {
        mapping: ColumnMapping;
        noDefault: boolean;
        held: HeldCurrencies;
        chosenOrder?: SlashOrder;
      })
    | null
  >(null);
  const [mapping, setMapping] = useState<ColumnMapping>({});
  const [accountId, setAccountId] = useState<string>(accounts[0]?.id ?? '');
  const [detected, setDetected] = useState<SourceDetection | null>(null);
  const [parsed, setParsed] = useState<{ source: string; label: string; summary: ParserSummary } | null>(
    null,
  );
  const [cameFromGeneric, setCameFromGeneric] = useState(false);
  const [reading, setReading] = useState<number | null>(null);
  const abort = useRef<AbortController | null>(null);
  // The file as the worker holds it, for the preview and the apply's pages; ended with the wizard.
  const session = useRef<ImportReadSession | null>(null);
  useEffect(
    () => () => {
      abort.current?.abort();
      session.current?.close();
    },
    [],
  );
  const hintCurrency = accounts[0]?.currency ?? 'RUB';

  const run = async (action: string, work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      // A cancelled read is the user's own choice: nothing to report.
      if (!(e instanceof ImportReadCancelled)) setError(readerText(t, humanize(e, action)));
    } finally {
      setBusy(false);
      setReading(null);
    }
  };

  /**
   * Runs a read in the worker with its progress shown and the cancel button armed. A job with a
   * file starts a new session; one without reads the session's file again.
   */
  const readJob = async (job: SessionJob): Promise<ReadSummary> => {
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    if (job.file || !session.current) {
      session.current?.close();
      session.current = startReadSession();
    }
    setReading(0);
    try {
      return await session.current.open(job, { onProgress: setReading, signal: controller.signal });
    } catch (e) {
      if (e instanceof ImportReadCancelled) {
        // The worker ended with the file it held: the file is to be picked again.
        session.current?.close();
        session.current = null;
        setFile(null);
        setTable(null);
        setParsed(null);
        setStep(entry === 'generic' ? 'pick' : 'source');
      }
      throw e;
    } finally {
      if (abort.current === controller) abort.current = null;
    }
  };

  const parseWith = async (source: string, picked: PickedImportFile | null, dateOrder?: SlashOrder) => {
    const parser = parserFor(source);
    if (!parser || !isKnownSource(source)) return;
    // A bare bank QIF names no account of its own: its records go to the wizard's default
    // account. The other importers keep their own account names.
    const defaultAccount = parser.needsAccount
      ? (accounts.find((a) => a.id === accountId) ?? accounts[0])
      : undefined;
    const read = await readJob({
      kind: 'importer',
      source,
      ...(picked ? { file: picked } : {}),
      hints: {
        currency: hintCurrency,
        ...(defaultAccount ? { defaultAccountId: defaultAccount.name } : {}),
        ...(dateOrder ? { dateOrder } : {}),
      },
    });
    if (read.kind !== 'importer') return;
    // The file's own label where the importer gives one (a QIF from any program is "QIF").
    setParsed({
      source,
      label: read.summary.result.sourceLabel || parser.sourceLabel,
      summary: read.summary,
    });
    setStep('preview-parser');
  };

  if (runningProgress) {
    return (
      <LoadingScreen
        label={T.running}
        stages={runningProgress.stages.map((s) => ({ key: s.key, label: s.label, sub: s.sublabel }))}
        progress={runningProgress.progress}
        stageIdx={runningProgress.stageIndex}
      />
    );
  }

  const banner = (
    <>
      {error ? (
        <Alert tone="warn" className="imp-banner">
          {error}
        </Alert>
      ) : null}
      {reading !== null ? (
        <ReadingProgress fraction={reading} onCancel={() => abort.current?.abort()} />
      ) : null}
    </>
  );

  if (step === 'source') {
    const last = readLastSource();
    const lastTile = IMPORT_SOURCES.find((s) => s.key === last && s.key !== 'generic');
    return (
      <Modal
        size="lg"
        title={T.sourceTitle}
        onClose={onCancel}
        footer={
          <Button variant="ghost" onClick={onCancel} disabled={busy}>
            {T.cancel}
          </Button>
        }
      >
        {banner}
        <h3 className="imp-caption">{T.sourceTitle}</h3>
        <p className="imp-lead">{T.sourceLead}</p>
        {lastTile ? (
          <p className="imp-hint">{T.lastSource(t(`import.source.${lastTile.key}.title`))}</p>
        ) : null}
        <div className="imp-tiles">
          {IMPORT_SOURCES.map((s) => (
            <button
              key={s.key}
              type="button"
              className="imp-tile"
              disabled={busy}
              onClick={() => {
                if (s.key === 'generic') {
                  setCameFromGeneric(false);
                  setStep('pick');
                  return;
                }
                void run(T.actionParser(t(`import.source.${s.key}.title`)), async () => {
                  const picked = await onPickFile();
                  if (!picked) return;
                  setFile({ name: picked.name, kind: picked.kind });
                  setCameFromGeneric(false);
                  await parseWith(s.key, picked);
                });
              }}
            >
              <span className="imp-tile__icon">
                <Icon name={s.icon} size={20} />
              </span>
              <span className="imp-tile__title">{t(`import.source.${s.key}.title`)}</span>
              <span className="imp-tile__sub">{t(`import.source.${s.key}.subtitle`)}</span>
            </button>
          ))}
        </div>
      </Modal>
    );
  }

  if (step === 'pick') {
    return (
      <Modal
        size="lg"
        title={T.pickTitle}
        onClose={onCancel}
        footer={
          <>
            {entry !== 'generic' ? (
              <Button variant="ghost" disabled={busy} onClick={() => setStep('source')}>
                {T.back}
              </Button>
            ) : null}
            <Button
              icon="upload"
              loading={busy}
              loadingLabel={T.reading}
              onClick={() =>
                void run(T.actionReadFile, async () => {
                  const picked = await onPickFile();
                  if (!picked) return;
                  const name = picked.name;
                  const kind = picked.kind;
                  const read = await readJob({ kind: 'table', file: picked });
                  if (read.kind !== 'table') return;
                  const t = read.table;
                  setFile({ name, kind });
                  setTable(t);
                  setMapping(guessColumnTargets(t.headers, t.firstRow));
                  let found: SourceDetection | null = null;
                  try {
                    const d = detectBestSource({
                      fileName: name,
                      firstBytes: read.head,
                    });
                    if (d && d.confidence > AUTO_DETECT_MIN_CONFIDENCE && isKnownSource(d.source)) found = d;
                  } catch {
                    found = null;
                  }
                  setDetected(found);
                  setStep('map');
                })
              }
            >
              {T.pickButton}
            </Button>
          </>
        }
      >
        {banner}
        <p className="imp-lead">
          <Parts parts={T.pickLead} />
        </p>
        <ul className="imp-notes">
          {T.pickNotes.map((parts) => (
            <li key={String(parts[0])}>
              <Parts parts={parts} />
            </li>
          ))}
        </ul>
      </Modal>
    );
  }

  if (step === 'map' && table && file) {
    return (
      <MapStep
        table={table}
        file={file}
        mapping={mapping}
        setMapping={setMapping}
        accounts={accounts}
        accountId={accountId}
        setAccountId={setAccountId}
        detected={detected}
        busy={busy}
        banner={banner}
        onDismissDetected={() => setDetected(null)}
        onUsePreset={() =>
          detected &&
          void run(T.actionParser(detected.sourceLabel), async () => {
            setCameFromGeneric(true);
            await parseWith(detected.source, null);
          })
        }
        onBack={() => setStep('pick')}
        onNext={(problem) => {
          if (problem) {
            setError(problem);
            return;
          }
          void run(T.actionReadFile, async () => {
            const live = session.current;
            if (!live) return;
            const noDefault = !accounts.some((a) => a.id === accountId);
            const held = heldOf(accounts, accountId, currencies);
            const p = await live.preview(mapping, noDefault, undefined, held);
            setPreview({ ...p, mapping, noDefault, held });
            setStep('preview');
          });
        }}
        onCancel={onCancel}
      />
    );
  }

  if (step === 'preview' && preview && file) {
    return (
      <PreviewStep
        preview={preview}
        accounts={accounts}
        accountId={accountId}
        banner={banner}
        onBack={() => setStep('map')}
        onCancel={onCancel}
        onOrder={(order) => {
          void run(T.actionReadFile, async () => {
            const live = session.current;
            if (!live) return;
            const p = await live.preview(preview.mapping, preview.noDefault, order, preview.held);
            setPreview({ ...preview, ...p, chosenOrder: order });
          });
        }}
        onImport={() => {
          const live = session.current;
          if (!live) return;
          storeLastSource('generic');
          const account = accounts.find((a) => a.id === accountId);
          onImport({
            fileName: file.name || `import.${file.kind}`,
            source: file.kind,
            accountId: account?.id ?? '',
            currency: account?.currency ?? accounts[0]?.currency ?? 'RUB',
            mapping: preview.mapping,
            previewRows: live.pages<ImportPreviewRow>(
              {
                kind: 'preview',
                mapping: preview.mapping,
                noDefault: preview.noDefault,
                order: preview.order,
                held: preview.held,
                decimalMark: preview.decimalMark,
              },
              preview.total,
            ),
            nameGroups: live.pages<ImportNameGroup>(
              {
                kind: 'names',
                mapping: preview.mapping,
                noDefault: preview.noDefault,
                order: preview.order,
                held: preview.held,
                decimalMark: preview.decimalMark,
              },
              preview.total,
            ),
          });
        }}
      />
    );
  }

  if (step === 'preview-parser' && parsed) {
    const { result, drafts, rowCount, transfers } = parsed.summary;
    const skipped = rowCount - drafts;
    // The apply step matches a suggested account by name and currency: only the others are new.
    const known = new Set(accounts.map((a) => `${a.name.trim().toLocaleLowerCase('ru')}\u0000${a.currency}`));
    const newAccounts = result.suggestedAccounts.filter(
      (a) => !known.has(`${a.name.trim().toLocaleLowerCase('ru')}\u0000${a.currency}`),
    );
    return (
      <Modal
        size="lg"
        title={T.parserTitle(parsed.label)}
        onClose={onCancel}
        footer={
          <>
            <Button variant="ghost" onClick={() => setStep(cameFromGeneric ? 'map' : 'source')}>
              {T.back}
            </Button>
            <Button
              disabled={drafts === 0}
              onClick={() => {
                const live = session.current;
                if (!live) return;
                storeLastSource(parsed.source);
                onImportFromParser({
                  source: parsed.source,
                  sourceLabel: parsed.label,
                  fileName: file?.name || 'import',
                  result,
                  rows: live.pages({ kind: 'import' }, rowCount),
                  drafts,
                  transfers,
                });
              }}
            >
              {T.importN(drafts)}
            </Button>
          </>
        }
      >
        {banner}
        <p className="imp-lead">
          {T.parserFile(file?.name ?? 'import', drafts)}
          {skipped > 0 ? T.parserSkipped(skipped) : ''}.
        </p>
        {newAccounts.length > 0 ? (
          <p className="imp-lead">{T.parserAccounts(newAccounts.map((a) => a.name).join(', '))}</p>
        ) : null}
        {result.suggestedCategories.length > 0 ? (
          <details className="imp-cats">
            <summary>{T.parserCategories(result.suggestedCategories.length)}</summary>
            <ul>
              {result.suggestedCategories.map((c) => {
                const path = c.path?.length ? c.path : c.parentName ? [c.parentName, c.name] : [c.name];
                return (
                  <li
                    key={`${c.kind}:${path.join('\u0000')}`}
                    className={`imp-depth-${Math.min(path.length - 1, 4)}`}
                  >
                    {path[path.length - 1]}
                  </li>
                );
              })}
            </ul>
          </details>
        ) : null}
        {result.ambiguousDate ? (
          <fieldset className="imp-date-order">
            <legend>{T.dateOrderQuestion(result.ambiguousDate.sample)}</legend>
            {(['day-first', 'month-first'] as const).map((order) => {
              const d = result.ambiguousDate as NonNullable<typeof result.ambiguousDate>;
              const at = order === 'day-first' ? d.dayFirst : d.monthFirst;
              const reading = at === null ? T.dash : `${dayMonthLabel(at)} ${new Date(at).getFullYear()}`;
              return (
                <label key={order}>
                  <input
                    type="radio"
                    name="imp-date-order"
                    checked={d.order === order}
                    onChange={() =>
                      void run(T.actionParser(parsed.label), () => parseWith(parsed.source, null, order))
                    }
                  />{' '}
                  {order === 'day-first' ? T.dateOrderDayFirst(reading) : T.dateOrderMonthFirst(reading)}
                </label>
              );
            })}
          </fieldset>
        ) : null}
        {result.warnings.length > 0 ? (
          <ul className="imp-warnings">
            {result.warnings.map((w) => (
              <li key={w}>{readerText(t, w)}</li>
            ))}
          </ul>
        ) : null}
        {skipped > 0 ? (
          <details className="imp-cats" open={drafts === 0} data-testid="imp-skip-reasons">
            <summary>{T.skipReasonsTitle}</summary>
            <ul>
              {parsed.summary.skipReasons.map(([reason, n]) => (
                <li key={reason}>{T.skipReason(reason ? readerText(t, reason) : T.skipNoReason, n)}</li>
              ))}
            </ul>
          </details>
        ) : null}
        <button
          type="button"
          className="imp-link"
          onClick={() => {
            setParsed(null);
            setStep('pick');
          }}
        >
          {T.openAsGeneric}
        </button>
      </Modal>
    );
  }

  return null;
}

function ReadingProgress({ fraction, onCancel }: { fraction: number; onCancel(): void }) {
  const T = importTexts(useTranslate());
  const percent = Math.round(Math.max(0, Math.min(1, fraction)) * 100);
  return (
    <div className="imp-reading" role="status" data-testid="imp-reading">
      <div className="loader-bar imp-reading__bar" aria-hidden="true">
        <span className="loader-bar__fill" style={{ width: `${percent}%` }} />
      </div>
      <span className="imp-reading__label">{T.readingProgress(percent)}</span>
      <Button size="sm" variant="ghost" onClick={onCancel} data-testid="imp-reading-cancel">
        {T.readingCancel}
      </Button>
    </div>
  );
}

interface MapStepProps {
  table: TableSummary;
  file: Pick<PickedImportFile, 'name' | 'kind'>;
  mapping: ColumnMapping;
  setMapping(m: ColumnMapping): void;
  accounts: readonly WizardAccount[];
  accountId: string;
  setAccountId(id: string): void;
  detected: SourceDetection | null;
  busy: boolean;
  banner: ReactNode;
  onDismissDetected(): void;
  onUsePreset(): void;
  onBack(): void;
  onNext(problem: string | null): void;
  onCancel(): void;
}

function MapStep(p: MapStepProps) {
  const T = importTexts(useTranslate());
  const hasAccount = p.accountId !== '' || hasTarget(p.mapping, 'account');
  const check = () => {
    if (!hasAccount) return T.errNoAccount;
    if (!hasTarget(p.mapping, 'date')) return T.errNoDate;
    if (
      !hasTarget(p.mapping, 'amount') &&
      !hasTarget(p.mapping, 'amount-minor') &&
      !(hasTarget(p.mapping, 'amount-debit') && hasTarget(p.mapping, 'amount-credit'))
    ) {
      return T.errNoAmount;
    }
    return null;
  };
  const next = (
    <Button disabled={!hasAccount || p.busy} onClick={() => p.onNext(check())}>
      {T.previewNext}
    </Button>
  );
  const first = p.table.firstRow;
  return (
    <Modal
      size="xl"
      title={T.mapTitle}
      onClose={p.onCancel}
      footer={
        <>
          <Button variant="ghost" disabled={p.busy} onClick={p.onBack}>
            {T.back}
          </Button>
          {hasAccount ? next : <Tooltip text={T.previewDisabledHint}>{next}</Tooltip>}
        </>
      }
    >
      {p.banner}
      {p.detected ? (
        <Alert
          tone="info"
          className="imp-banner"
          actions={
            <>
              <Button size="sm" disabled={p.busy} onClick={p.onUsePreset}>
                {T.usePreset}
              </Button>
              <Button size="sm" variant="ghost" disabled={p.busy} onClick={p.onDismissDetected}>
                {T.continueManually}
              </Button>
            </>
          }
        >
          {T.detected(p.detected.sourceLabel)}
        </Alert>
      ) : null}
      <label className="imp-field">
        <span className="imp-field__label">{T.defaultAccount}</span>
        <select className="imp-select" value={p.accountId} onChange={(e) => p.setAccountId(e.target.value)}>
          <option value="">{T.noDefaultAccount}</option>
          {p.accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name} · {a.currency}
            </option>
          ))}
        </select>
      </label>
      <p className="imp-hint">
        {T.fileLine(p.file.name, formatLabel(p.table, p.file.kind), p.table.rowCount)}
        {p.table.headerLine !== undefined ? T.headerLine(p.table.headerLine) : null}
      </p>
      <div className="imp-table-wrap">
        <table className="imp-table">
          <thead>
            <tr>
              <th>{T.colColumn}</th>
              <th>{T.colSample}</th>
              <th>{T.colTarget}</th>
            </tr>
          </thead>
          <tbody>
            {p.table.headers.map((h, i) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: columns are identified by position
              <tr key={i}>
                <td>{h === '' ? T.unnamedColumn(i + 1) : h}</td>
                <td className="imp-muted">{first[i] ?? ''}</td>
                <td>
                  <select
                    className="imp-select"
                    aria-label={h === '' ? T.unnamedColumn(i + 1) : h}
                    value={p.mapping[i] ?? 'ignore'}
                    onChange={(e) => p.setMapping({ ...p.mapping, [i]: e.target.value as ColumnTarget })}
                  >
                    {COLUMN_TARGETS.map((t) => (
                      <option key={t} value={t}>
                        {COLUMN_TARGET_LABELS[t]}
                      </option>
                    ))}
                  </select>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Modal>
  );
}

interface PreviewStepProps {
  preview: PreviewSummary & { noDefault: boolean; chosenOrder?: SlashOrder };
  accounts: readonly WizardAccount[];
  accountId: string;
  banner: ReactNode;
  onBack(): void;
  onCancel(): void;
  onImport(): void;
  onOrder(order: SlashOrder): void;
}

/** A slash date as one order reads it ("1 октября 2019"), or a dash when that order cannot. */
function readingOf(sample: string, order: SlashOrder, dash: string): string {
  const at = parseDateCell(sample, order === 'day-first');
  return at === null ? dash : `${dayMonthLabel(at)} ${new Date(at).getFullYear()}`;
}

function PreviewStep(p: PreviewStepProps) {
  const t = useTranslate();
  const T = importTexts(t);
  const { good, transfers, bad, first: rows, total, ambiguousDate, chosenOrder } = p.preview;
  const account = p.accounts.find((a) => a.id === p.accountId);
  // A file whose dates read two ways is imported only once the user has said which way.
  const mustChoose = ambiguousDate !== null && chosenOrder === undefined;
  const importButton = (
    <Button disabled={good === 0 || mustChoose} onClick={() => p.onImport()}>
      {T.importN(good)}
    </Button>
  );
  return (
    <Modal
      size="xl"
      title={T.previewTitle}
      onClose={p.onCancel}
      footer={
        <>
          <Button variant="ghost" onClick={p.onBack}>
            {T.back}
          </Button>
          {mustChoose ? <Tooltip text={T.dateOrderHint}>{importButton}</Tooltip> : importButton}
        </>
      }
    >
      {p.banner}
      {ambiguousDate !== null ? (
        <fieldset className="imp-date-order">
          <legend>{T.dateOrderQuestion(ambiguousDate)}</legend>
          {(['day-first', 'month-first'] as const).map((order) => (
            <label key={order}>
              <input
                type="radio"
                name="imp-date-order"
                checked={chosenOrder === order}
                onChange={() => p.onOrder(order)}
              />{' '}
              {order === 'day-first'
                ? T.dateOrderDayFirst(readingOf(ambiguousDate, order, T.dash))
                : T.dateOrderMonthFirst(readingOf(ambiguousDate, order, T.dash))}
            </label>
          ))}
        </fieldset>
      ) : null}
      <p className="imp-lead">
        {T.previewCount(good)}
        {account ? T.previewDefault(account.name) : T.previewNoDefault}
        {transfers > 0 ? T.previewTransfers(transfers) : ''}
        {bad > 0 ? T.previewSkipped(bad) : ''}.
      </p>
      <div className="imp-table-wrap">
        <table className="imp-table imp-table--preview">
          <thead>
            <tr>
              <th aria-label="status" />
              <th>{T.colDate}</th>
              <th className="imp-num">{T.colAmount}</th>
              <th>{T.colAccount}</th>
              <th>{T.colTarget2}</th>
              <th>{T.colDescription}</th>
              <th>{T.colCounterparty}</th>
              <th>{T.colCategory}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: rows are identified by position
              <tr key={i} className={cx(r.error && 'imp-row--error')}>
                <td>
                  {r.error ? (
                    <span className="imp-mark imp-mark--error" title={readerText(t, r.error)}>
                      ⚠
                    </span>
                  ) : r.isTransfer ? (
                    <span className="imp-mark">↔</span>
                  ) : (
                    <span className="imp-mark imp-mark--ok">✓</span>
                  )}
                </td>
                <td>{r.date === null ? T.dash : formatDateText(toIsoDate(r.date))}</td>
                <td
                  className={cx(
                    'imp-num',
                    r.amountMinor !== null && !r.isTransfer && (r.amountMinor < 0 ? 'imp-neg' : 'imp-pos'),
                  )}
                >
                  {r.amountMinor === null ? T.dash : formatAmountMinor(r.amountMinor)}
                </td>
                <td>
                  {r.accountName ?? (account ? <span className="imp-muted">{account.name}</span> : T.dash)}
                </td>
                <td>{r.accountTargetName ?? T.dash}</td>
                <td>{r.description ?? T.dash}</td>
                <td>{r.counterpartyName ?? T.dash}</td>
                <td>{r.categoryName ?? T.dash}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {total > PREVIEW_ROWS ? <p className="imp-hint">{T.previewMore(total)}</p> : null}
    </Modal>
  );
}
