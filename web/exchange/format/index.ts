// The book data format and its container: the public face the backups and sync use.
export {
  collectBookRows,
  type ExportedDocument,
  exportBookDocument,
  type TextSink,
  writeBookDocument,
} from './collect';
export {
  type AttachmentFile,
  MAX_INFLATED_BYTES,
  MAX_ZIP_ENTRIES,
  type PackedContainer,
  packSnapshotContainer,
  packSnapshotContainerAsync,
  type UnpackedContainer,
  type UnpackLimits,
  unpackSnapshotContainer,
  unpackSnapshotContainerAsync,
} from './container';
export {
  BookNotFoundError,
  buildDataFormatDocument,
  type CollectedRows,
  DATA_FORMAT,
  DATA_FORMAT_URL,
  DATA_FORMAT_VERSION,
  type DataFormatDocument,
  DESKTOP_APP_NAME,
  type DocumentMeta,
  SnapshotContainerError,
  SnapshotFormatError,
  type SnapshotStats,
} from './document';
export {
  parseIsoTime,
  type RestoreCounts,
  restoreBookBackupOnHost,
  restoreBookFromDocument,
  WIPE_STEPS,
  wipeBookRows,
} from './restore';
export {
  type CreatedSnapshot,
  createBookSnapshot,
  packBookSnapshot,
  packBookSnapshotIntoBackup,
  type RestoreResult,
  readSnapshotDocument,
  readSnapshotDocumentAsync,
  restoreBookSnapshot,
  type SnapshotAttachmentStore,
} from './snapshot';
