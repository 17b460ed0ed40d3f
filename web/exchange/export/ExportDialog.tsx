// The export dialog: choose a format, save into Downloads, then offer the file.
import { Alert, Button, Modal, SegmentedControl, useTexts, useTranslate } from '@ui/index';
import { useState } from 'react';
import type { SavedDownload } from '../backup/downloads';
import { EXPORT_FORMATS, type ExportFormat } from './operations';
import './export.css';

export const EXPORT_KEYS = {
  title: 'export.title',
  format: 'export.format',
  cancel: 'export.cancel',
  export: 'export.export',
  saving: 'export.saving',
  done: 'export.done',
  file: 'export.file',
  close: 'export.close',
  open: 'export.open',
  failed: 'export.failed',
  retry: 'export.retry',
} as const;

// Where the count stands in the line, so it can be set in bold.
const COUNT_MARK = '\u0000';

const FORMAT_LABELS: Record<ExportFormat, string> = { csv: 'CSV', xlsx: 'XLSX', json: 'JSON' };

export interface ExportDialogProps {
  count: number;
  onExport: (format: ExportFormat) => Promise<SavedDownload>;
  onOpen?: (path: string) => Promise<unknown>;
  onClose: () => void;
}

type Phase =
  | { kind: 'choosing' }
  | { kind: 'exporting' }
  | { kind: 'done'; saved: SavedDownload }
  | { kind: 'failed'; message: string };

export function ExportDialog({ count, onExport, onOpen, onClose }: ExportDialogProps) {
  const t = useTranslate();
  const EXPORT_TEXTS = useTexts(EXPORT_KEYS);
  const [format, setFormat] = useState<ExportFormat>('csv');
  const [phase, setPhase] = useState<Phase>({ kind: 'choosing' });
  const busy = phase.kind === 'exporting';

  const run = async () => {
    setPhase({ kind: 'exporting' });
    try {
      const saved = await onExport(format);
      setPhase({ kind: 'done', saved });
    } catch (error) {
      setPhase({ kind: 'failed', message: String((error as Error)?.message ?? error) });
    }
  };

  // The desktop may have no program for the file: the file is saved all the same, and the
  // dialog says why it did not open.
  const [openError, setOpenError] = useState<string | null>(null);
  const open = (path: string) => {
    setOpenError(null);
    onOpen?.(path).catch((error: unknown) => setOpenError(String((error as Error)?.message ?? error)));
  };

  if (phase.kind === 'done') {
    const { saved } = phase;
    return (
      <Modal
        title={EXPORT_TEXTS.title}
        icon="download"
        size="sm"
        onClose={onClose}
        footer={
          <>
            <Button variant="secondary" onClick={onClose}>
              {EXPORT_TEXTS.close}
            </Button>
            {onOpen && saved.path ? (
              <Button icon="externalLink" onClick={() => open(saved.path)}>
                {EXPORT_TEXTS.open}
              </Button>
            ) : null}
          </>
        }
      >
        <div className="xport" data-testid="export-done">
          <Alert tone="pos" title={EXPORT_TEXTS.done}>
            {t('export.saved', { count })}
          </Alert>
          <div className="xport__caption t-small">{EXPORT_TEXTS.file}</div>
          <div className="xport__path" data-testid="export-path">
            {saved.path || saved.fileName}
          </div>
          {openError !== null ? (
            <Alert tone="neg" title={t('exchange.export.openFailed', { reason: openError })} />
          ) : null}
        </div>
      </Modal>
    );
  }

  if (phase.kind === 'failed') {
    return (
      <Modal
        title={EXPORT_TEXTS.title}
        icon="download"
        size="sm"
        tone="destructive"
        onClose={onClose}
        footer={
          <>
            <Button variant="secondary" onClick={onClose}>
              {EXPORT_TEXTS.close}
            </Button>
            <Button variant="destructive" onClick={run}>
              {EXPORT_TEXTS.retry}
            </Button>
          </>
        }
      >
        <div className="xport" data-testid="export-failed">
          <Alert tone="neg" title={EXPORT_TEXTS.failed}>
            {phase.message}
          </Alert>
        </div>
      </Modal>
    );
  }

  return (
    <Modal
      title={EXPORT_TEXTS.title}
      icon="download"
      size="sm"
      onClose={busy ? undefined : onClose}
      footer={
        <>
          <Button variant="secondary" disabled={busy} onClick={onClose}>
            {EXPORT_TEXTS.cancel}
          </Button>
          <Button
            disabled={count === 0}
            loading={busy}
            loadingLabel={EXPORT_TEXTS.saving}
            onClick={run}
            data-testid="export-run"
          >
            {EXPORT_TEXTS.export}
          </Button>
        </>
      }
    >
      <div className="xport">
        <div className="xport__caption t-small" id="xport-format">
          {EXPORT_TEXTS.format}
        </div>
        <SegmentedControl<ExportFormat>
          aria-label={EXPORT_TEXTS.format}
          full
          value={format}
          onChange={setFormat}
          options={EXPORT_FORMATS.map((f) => ({ value: f, label: FORMAT_LABELS[f], disabled: busy }))}
        />
        <p className="t-body xport__line">
          {t('export.willExport', { count, n: COUNT_MARK })
            .split(COUNT_MARK)
            .map((part, i) => (i === 0 ? part : [<strong key="n">{count}</strong>, part]))}
        </p>
      </div>
    </Modal>
  );
}
