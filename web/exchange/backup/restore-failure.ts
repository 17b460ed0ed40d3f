// What a refused restore tells the person: which kind of file it met and that the book stayed as
// it was. Every kind here is refused before anything is written, so "unchanged" is true of them;
// any other failure keeps the general text of its action.
import { t } from '@ui/i18n';
import { msgBookMissing, SnapshotContainerError, SnapshotFormatError } from '../format/document';

const NEWER_VERSION = /^(\d+)(\.\d+)*$/;

/** The text of a restore refused for its file, or null when the failure is of another kind. */
export function restoreFailureText(error: unknown, bookId: string, stillListed: boolean): string | null {
  if (!stillListed) return t('error.restore.missing');
  if (error instanceof SnapshotContainerError) return t('error.restore.unreadable');
  if (!(error instanceof SnapshotFormatError)) return null;
  if (error.value === bookId && error.message.startsWith(msgBookMissing(bookId, [])))
    return t('error.restore.otherBook');
  const version = typeof error.value === 'string' ? NEWER_VERSION.exec(error.value) : null;
  if (version && Number(version[1]) > 1) return t('error.restore.newerFormat');
  return t('error.restore.damaged');
}
