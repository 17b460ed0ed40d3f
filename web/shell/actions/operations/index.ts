// The root's handlers on operations, one map over a narrow host: each part's table of changing
// handlers goes through the convention (repository, reload, count the change, close; a failure
// banners and leaves the drawer open), beside the handlers that only open or read.
import { defineActions, joinTables } from '../convention';
import { accountOrderSpecs } from './accounts';
import { attachmentHandlers, type OperationsDeps } from './attachments';
import type { OperationsHost } from './host';
import { openingHandlers } from './open';
import { operationSpecs } from './operations';
import { pickerHandlers } from './pickers';
import { plannedHandlers, plannedSpecs } from './planned';
import { recurringSpecs } from './recurring';
import { transferSpecs } from './transfers';

export {
  type AttachmentFilesPort,
  type AttachmentSlot,
  type AttachmentSlotState,
  createAttachmentSlot,
  defaultOperationsDeps,
  displayNameOf,
  mimeTypeOf,
  type OperationsDeps,
  type PendingFile,
} from './attachments';
export { OPERATION_TEXTS, type OperationsHost, PHRASES } from './host';
export type { EditOperationValues, NewOperationValues } from './operations';
export type { PlannedValues } from './planned';
export type {
  CrossBookNewValues,
  CrossBookUpdateValues,
  NewTransferValues,
  TransferUpdateValues,
} from './transfers';

export function operationsActions(host: OperationsHost, deps: OperationsDeps) {
  const handlers = defineActions(
    host,
    joinTables(
      operationSpecs(host, deps),
      transferSpecs(host),
      recurringSpecs(host),
      plannedSpecs(host),
      accountOrderSpecs(host),
    ),
  );
  return joinTables(
    handlers,
    openingHandlers(host),
    plannedHandlers(host),
    pickerHandlers(host),
    attachmentHandlers(host, deps),
  );
}

export type OperationsActions = ReturnType<typeof operationsActions>;
