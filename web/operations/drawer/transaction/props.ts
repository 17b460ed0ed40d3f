// What the operation drawer is given: the book's lists, the opening, and the root's callbacks.
import type { RecurrenceChanges } from '@repositories/recurring';
import type { AccountRow, CategoryRow, CounterpartyRow } from '@repositories/rows';
import type { CounterpartyKind } from '@ui/index';
import type { AttachmentsPickerProps } from '../AttachmentsPicker';
import type { CrossBookTargetView, DrawerOpening, DrawerSubmission, RecurrenceInstance } from '../model';
import type { SeriesScope } from '../SeriesScopeDialog';

export type SeriesFields = Required<RecurrenceChanges>;

export interface TransactionDrawerProps {
  opening: DrawerOpening;
  accounts: readonly AccountRow[];
  categories: readonly CategoryRow[];
  counterparties: readonly CounterpartyRow[];
  currentBook?: { id: string; name: string };
  crossBookTargets?: readonly CrossBookTargetView[];
  attachments?: (Omit<AttachmentsPickerProps, 'byteLimit'> & { enabled: boolean; byteLimit?: number }) | null;
  enableCategory?: boolean;
  enableRecurrence?: boolean;
  counterpartyKindSelectable?: boolean;
  recurrenceInstance?: RecurrenceInstance;
  onCancel: () => void;
  onSubmit: (s: Extract<DrawerSubmission, { kind: 'new' | 'edit' }>) => Promise<unknown>;
  onSubmitTransfer?: (s: Extract<DrawerSubmission, { kind: 'transfer-new' }>) => Promise<unknown>;
  onSubmitCrossBookTransfer?: (s: Extract<DrawerSubmission, { kind: 'cross-book-new' }>) => Promise<unknown>;
  onUpdateTransfer?: (s: Extract<DrawerSubmission, { kind: 'transfer-update' }>) => Promise<unknown>;
  onUpdateCrossBookTransfer?: (
    s: Extract<DrawerSubmission, { kind: 'cross-book-update' }>,
  ) => Promise<unknown>;
  onDelete?: (id: string) => Promise<unknown>;
  onUpdateRecurrence?: (scope: SeriesScope, fields: SeriesFields) => Promise<unknown>;
  onDeleteRecurrence?: (scope: SeriesScope) => Promise<unknown>;
  onSkipRecurrence?: () => Promise<unknown>;
  onStopRecurrence?: () => Promise<unknown>;
  onQuickCreateCategory?: (name: string, kind: string, icon: string, color: string) => Promise<CategoryRow>;
  onQuickCreateCounterparty?: (
    name: string,
    kind: CounterpartyKind,
    icon: string,
    color: string,
  ) => Promise<CounterpartyRow>;
  now?: number;
}
