// What the sync screen is given: the connection, the open book's notes, the books that may sync and
// the actions it forwards to the root.

import type { BookSyncState } from '@repositories/book-sync-state';
import type { DeviceSession, OAuthProvider } from '../cloud/auth-client';
import type { SyncProgress } from '../protocol';
import type { KeyConfirmView, WaitingKeyRow } from './key-confirm';
import type { HeldChangesView, RefusedChangesView, RenewedWriterView } from './sync-view';

export interface SyncBookRow {
  id: string;
  name: string;
  kind: 'personal' | 'business';
  syncEnabled: boolean;
  syncState: BookSyncState;
  lastSyncedCloudEmail: string | null;
  restoredFromSnapshotAt: number | null;
  isFamilyOwner: boolean;
  bootstrapping: boolean;
  /** More than one live membership: a shared book always syncs, so its switch stays on. */
  shared?: boolean;
  /** A book the cloud refuses this account: its changes this device never sent, kept here. */
  unsentKept?: number;
}

export type RestoreSyncMode = 'overwrite' | 'pullFromCloud';

export interface CloudAuthActions {
  login(email: string, password: string): Promise<unknown>;
  register(email: string, password: string): Promise<unknown>;
  verifyEmail(email: string, code: string): Promise<unknown>;
  resendCode(email: string): Promise<unknown>;
}

export interface SyncScreenProps {
  /** The connection's provider, or null without one; only the cloud's own counts as connected. */
  provider: string | null;
  connectedAt: number | null;
  cloudUserEmail: string | null;
  /** The open book: the one whose notes (held, refused, pull error) the status card shows. */
  bookId?: string;
  bookName: string;
  /** The host of the cloud's address, shown under the provider. */
  apiHost: string;
  /** The cloud's address is https: (only then the card speaks of TLS). */
  secureConnection: boolean;
  forgotPasswordUrl: string;
  lastSyncAt: number | null;
  lastSyncError: string | null;
  deadLetterCount: number;
  /** The envelopes from the cloud that wait, and whose they are. */
  heldChanges?: HeldChangesView | null;
  /** Keys waiting for the owner's confirmation, or this device's own waiting key. */
  keyConfirm?: KeyConfirmView | null;
  onConfirmKey?: (row: WaitingKeyRow) => Promise<void>;
  /** The error the book's pull cursor keeps: the cloud's book not taken, and why. */
  pullError?: string | null;
  /** This device's changes the others did not accept, last told. */
  refusedChanges?: RefusedChangesView | null;
  /** This device writes the book under a new id: another member wrote under its old one. */
  renewedWriter?: RenewedWriterView | null;
  syncing: boolean;
  discoveryActive: boolean;
  backupActive: boolean;
  syncProgress: SyncProgress | null;
  cloudAuth: CloudAuthActions;
  onLoginWithProvider?: (provider: OAuthProvider) => Promise<unknown>;
  /** Ends a sign-in through the browser that is still waiting for its answer. */
  onCancelProvider?: () => void;
  onSyncNow(): Promise<unknown>;
  onDisconnect(): Promise<unknown>;
  books: SyncBookRow[] | null;
  onToggleBookSync(
    bookId: string,
    enabled: boolean,
    options?: { restoreMode: RestoreSyncMode },
  ): Promise<unknown>;
  onLoginAsOwner(bookId: string, email: string | null): void;
  /** The owner publishes the book as it is here, and every device resets to it. */
  /** Answers the held changes it would drop, past `consentedHeld`, instead of republishing. */
  onRepublishBook?(
    bookId: string,
    options?: { consentedHeld: number },
  ): Promise<{ held: HeldChangesView } | undefined>;
  /** After a restore on a shared book: the family's book back from the cloud, the copy kept as a backup. */
  onTakeBookBack?(bookId: string): Promise<unknown>;
  /** A member leaves a shared book on the cloud; the book stays here and syncs no more. */
  onLeaveSharedBook?(bookId: string): Promise<unknown>;
  listDevices?: () => Promise<DeviceSession[]>;
  revokeDevice?: (id: string) => Promise<unknown>;
  disconnectedNotice: boolean;
  sessionExpired: boolean;
  onOpenExternal?: (url: string) => void;
  failedPullCount: number;
  failedPullFirstError: string | null;
  onRetryFailedPulls(): void;
  humanize(error: unknown, action: string): string;
  confirm?: (text: string) => boolean;
  now?: () => number;
}
