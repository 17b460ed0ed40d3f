// The books screen: the active books as cards, the add card, and the archived books in a
// collapsible table from which a book is restored or, after typing its name, deleted for good.
import type { BookRow } from '@repositories/rows';
import {
  Badge,
  Button,
  Card,
  cx,
  formatCurrencyTotals,
  Icon,
  Modal,
  ScreenHeader,
  Spinner,
  TextField,
  Tooltip,
  useBusyAction,
  useIsMobile,
  useTranslate,
} from '@ui/index';
import { useState } from 'react';
import { archivedDateText, type BookSummary, bookType } from './books-data';
import './settings.css';

export const BOOKS_TITLE = 'screen.books.list.booksTitle';
export const BOOKS_SUBTITLE = 'screen.books.list.booksSubtitle';
export const ADD_BOOK_TITLE = 'screen.books.list.addBookTitle';
export const ADD_BOOK_HINT = 'screen.books.list.addBookHint';
export const ARCHIVED_TITLE = 'screen.books.list.archivedTitle';
export const ARCHIVED_EMPTY = 'screen.books.list.archivedEmpty';
export const ARCHIVED_COLUMNS = [
  'screen.books.list.col.book',
  'screen.books.list.col.kind',
  'screen.books.list.col.archived',
] as const;
export const UNARCHIVE_LABEL = 'screen.books.list.unarchiveLabel';
export const CURRENT_BADGE = 'screen.books.list.currentBadge';
export const LOADING_BOOK = 'screen.books.list.loadingBook';
export const CARD_ACCOUNTS = 'screen.books.list.cardAccounts';
export const CARD_OPERATIONS = 'screen.books.list.cardOperations';
export const CARD_KIND = 'screen.books.list.cardKind';
export const OPEN_LABEL = 'screen.books.list.openLabel';
export const CURRENT_LABEL = 'screen.books.list.currentLabel';
export const ALREADY_OPEN_TIP = 'screen.books.list.alreadyOpenTip';
export const BOOK_SETTINGS_LABEL = 'screen.books.list.bookSettingsLabel';

const groupRu = (n: number) => new Intl.NumberFormat('ru-RU').format(n);

export interface BooksScreenProps {
  currentBookId: string | null;
  active: readonly BookSummary[];
  archived: readonly BookRow[];
  onCreate: () => void;
  onOpen: (bookId: string) => void;
  onOpenSettings: (bookId: string) => void;
  onUnarchive: (bookId: string) => void;
  onDeleteArchived: (bookId: string) => Promise<unknown>;
  /** The books' counts and sums are still read ('loading'), or could not be ('failed'). */
  figures?: 'loading' | 'failed';
}

export function BooksScreen({
  currentBookId,
  active,
  archived,
  onCreate,
  onOpen,
  onOpenSettings,
  onUnarchive,
  onDeleteArchived,
  figures,
}: BooksScreenProps) {
  const t = useTranslate();
  const mobile = useIsMobile();
  const [deleting, setDeleting] = useState<BookRow | null>(null);
  return (
    <section className={cx('st-page', mobile && 'st-page--narrow')} data-testid="books-screen">
      <ScreenHeader title={t(BOOKS_TITLE)} subtitle={t(BOOKS_SUBTITLE)} />
      <div className="st-book-grid">
        {active.map((summary) => (
          <BookCard
            key={summary.book.id}
            data={summary}
            isCurrent={summary.book.id === currentBookId}
            onOpen={() => onOpen(summary.book.id)}
            onOpenSettings={() => onOpenSettings(summary.book.id)}
            {...(figures ? { figures } : {})}
          />
        ))}
        <button type="button" className="st-add-card" onClick={onCreate} data-testid="book-add">
          <span className="st-add-card__icon">
            <Icon name="plus" size={22} />
          </span>
          <span className="st-add-card__title">{t(ADD_BOOK_TITLE)}</span>
          <span className="t-small st-muted">{t(ADD_BOOK_HINT)}</span>
        </button>
      </div>
      <ArchivedBooks books={archived} onUnarchive={onUnarchive} onDelete={setDeleting} />
      {deleting ? (
        <DeleteArchivedBookDialog
          book={deleting}
          onConfirm={() => onDeleteArchived(deleting.id)}
          onClose={() => setDeleting(null)}
        />
      ) : null}
    </section>
  );
}

export interface BookCardProps {
  data: BookSummary;
  isCurrent: boolean;
  onOpen: () => void;
  onOpenSettings: () => void;
  figures?: 'loading' | 'failed';
}

/** A count or sum still on its way: its place, never a zero. */
function Pending({ figures, wide }: { figures: 'loading' | 'failed'; wide?: boolean }) {
  return (
    <span
      className={cx('st-skel', wide && 'is-wide', figures === 'loading' && 'sa-skel')}
      data-testid="figure-loading"
      aria-hidden="true"
    />
  );
}

export function BookCard({ data, isCurrent, onOpen, onOpenSettings, figures }: BookCardProps) {
  const t = useTranslate();
  const type = bookType(data.book.kind);
  const kindLabel = t(`bookKind.${type.id}.label`);
  return (
    <Card className="st-book-card" data-testid="book-card">
      <div className="st-book-card__head">
        <span
          className="st-kind-icon"
          style={{ color: type.accent, background: `color-mix(in srgb, ${type.accent} 12%, transparent)` }}
        >
          <Icon name={type.icon} size={20} />
        </span>
        <div className="st-book-card__name">
          <div className="t-h4 st-ellipsis" title={data.book.name} data-testid="book-card-name">
            {data.book.name}
          </div>
          <div className="t-small st-muted">{kindLabel}</div>
        </div>
        {isCurrent ? <Badge tone="brand">{t(CURRENT_BADGE)}</Badge> : null}
      </div>
      {data.isBootstrapping ? (
        <div className="st-book-card__loading">
          <Spinner size={16} />
          <span className="t-small">{t(LOADING_BOOK)}</span>
        </div>
      ) : (
        <>
          <div className="st-book-card__total t-num" data-testid="book-card-total">
            {figures === 'failed' ? (
              <span className="t-small st-figure-failed" role="alert">
                {t('shell.figures.failed')}
              </span>
            ) : figures ? (
              <Pending figures={figures} wide />
            ) : (
              formatCurrencyTotals(data.totals, data.book.default_currency)
            )}
          </div>
          <dl className="st-book-card__facts">
            <div>
              <dt className="t-small st-muted">{t(CARD_ACCOUNTS)}</dt>
              <dd className="t-num">
                {figures ? <Pending figures={figures} /> : groupRu(data.accountsCount)}
              </dd>
            </div>
            <div>
              <dt className="t-small st-muted">{t(CARD_OPERATIONS)}</dt>
              <dd className="t-num">
                {figures ? <Pending figures={figures} /> : groupRu(data.totalOpsCount)}
              </dd>
            </div>
            <div>
              <dt className="t-small st-muted">{t(CARD_KIND)}</dt>
              <dd>{kindLabel}</dd>
            </div>
          </dl>
        </>
      )}
      <div className="st-book-card__actions">
        {isCurrent ? (
          <Tooltip text={t(ALREADY_OPEN_TIP)}>
            <Button variant="secondary" size="sm" disabled>
              {t(CURRENT_LABEL)}
            </Button>
          </Tooltip>
        ) : (
          <Button variant="primary" size="sm" onClick={onOpen} data-testid="book-open">
            {t(OPEN_LABEL)}
          </Button>
        )}
        <Tooltip text={t(BOOK_SETTINGS_LABEL)}>
          <button
            type="button"
            className="s-icon-btn"
            aria-label={t(BOOK_SETTINGS_LABEL)}
            onClick={onOpenSettings}
            data-testid="book-settings"
          >
            <Icon name="settings" size={18} />
          </button>
        </Tooltip>
      </div>
    </Card>
  );
}

function ArchivedBooks({
  books,
  onUnarchive,
  onDelete,
}: {
  books: readonly BookRow[];
  onUnarchive: (id: string) => void;
  onDelete: (book: BookRow) => void;
}) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  return (
    <Card className="st-archive" data-testid="archived-books">
      <button
        type="button"
        className="st-archive__toggle"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        data-testid="archived-toggle"
      >
        <Icon name="chevronD" size={16} className={cx('st-chevron', !open && 'is-closed')} />
        <span className="t-h4">
          {t(ARCHIVED_TITLE)}
          {books.length}
        </span>
      </button>
      {open ? (
        books.length === 0 ? (
          <p className="t-body st-muted">{t(ARCHIVED_EMPTY)}</p>
        ) : (
          <div className="st-table-wrap">
            <table className="st-table">
              <thead>
                <tr>
                  {ARCHIVED_COLUMNS.map((c) => (
                    <th key={c} className="t-small">
                      {t(c)}
                    </th>
                  ))}
                  <th />
                </tr>
              </thead>
              <tbody>
                {books.map((book) => {
                  const type = bookType(book.kind);
                  return (
                    <tr key={book.id} data-testid="archived-row">
                      <td>
                        <span className="st-archive__name">
                          <Icon name={type.icon} size={16} style={{ color: type.accent }} />
                          <span className="st-ellipsis">{book.name}</span>
                        </span>
                      </td>
                      <td>{t(`bookKind.${type.id}.label`)}</td>
                      <td className="t-num">{archivedDateText(book.archived_at)}</td>
                      <td className="st-table__actions">
                        <Button
                          variant="secondary"
                          size="sm"
                          onClick={() => onUnarchive(book.id)}
                          data-testid="archived-restore"
                        >
                          {t(UNARCHIVE_LABEL)}
                        </Button>
                        <Button
                          variant="ghost"
                          size="sm"
                          className="st-danger-text"
                          onClick={() => onDelete(book)}
                          data-testid="archived-delete"
                        >
                          {t('screen.books.archived.delete.action')}
                        </Button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )
      ) : null}
    </Card>
  );
}

const DELETE_LIST_KEYS = ['accounts', 'transactions', 'categories', 'budgets', 'counterparties'] as const;

export function DeleteArchivedBookDialog({
  book,
  onConfirm,
  onClose,
}: {
  book: BookRow;
  onConfirm: () => Promise<unknown>;
  onClose: () => void;
}) {
  const t = useTranslate();
  const [typed, setTyped] = useState('');
  const [run, busy] = useBusyAction(async () => {
    try {
      await onConfirm();
    } finally {
      // The root banners a failure; the dialog goes either way.
      onClose();
    }
  });
  const matches = typed.trim() === book.name;
  const close = busy ? undefined : onClose;
  const k = (key: string, vars?: Record<string, unknown>) => t(`screen.books.archived.delete.${key}`, vars);
  return (
    <Modal
      size="sm"
      tone="destructive"
      icon="trash"
      eyebrow={k('eyebrow')}
      title={k('confirm.title')}
      onClose={close}
      footer={
        <>
          <Button variant="ghost" onClick={onClose} disabled={busy}>
            {k('confirm.cancel')}
          </Button>
          <Button
            variant="destructive"
            disabled={!matches}
            loading={busy}
            loadingLabel={k('confirm.busy')}
            onClick={() => void run().catch(() => {})}
            data-testid="delete-book-confirm"
          >
            {k('confirm.cta')}
          </Button>
        </>
      }
    >
      <div className="st-stack">
        <p className="t-body">{k('confirm.body', { name: book.name })}</p>
        <ul className="st-list t-small">
          {DELETE_LIST_KEYS.map((key) => (
            <li key={key}>{k(`confirm.list.${key}`)}</li>
          ))}
        </ul>
        <TextField
          label={k('confirm.input.label', { name: book.name })}
          placeholder={book.name}
          value={typed}
          onChange={setTyped}
          autoFocus
          disabled={busy}
          inputClassName="st-delete-input"
        />
      </div>
    </Modal>
  );
}
