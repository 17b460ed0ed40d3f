// The card of an existing book in a side drawer: name, default currency, the business passport,
// the way to its members, and archiving.
import type { BookRow } from '@repositories/rows';
import {
  BusinessPassportForm,
  type BusinessPassportFormValue,
  type PassportAccount,
  type PassportFieldErrors,
  passportErrors,
} from '@tax/BusinessPassportForm';
import { humanizeError } from '@ui/humanize';
import {
  Alert,
  BUSY_LABELS,
  Button,
  DRAWER_CANCEL_LABEL,
  DRAWER_SAVE_LABEL,
  DrawerShell,
  Select,
  TextField,
  Tooltip,
  useBusyAction,
  useTranslate,
} from '@ui/index';
import { useEffect, useRef, useState } from 'react';
import {
  BOOK_CURRENCIES,
  type BookEditorSubmission,
  bookType,
  checkBookName,
  NAME_EMPTY_TEXT,
  passportFormValueOf,
} from './books-data';
import './settings.css';

export const CARD_TITLE = 'Карточка книги';
export const CARD_HINT = { personal: 'Личная книга', business: 'Бизнес-книга' } as const;
export const CARD_NAME_LABEL = 'Название книги';
export const CARD_NAME_PLACEHOLDER = 'Например: Семейная';
export const CARD_CURRENCY_LABEL = 'Валюта по умолчанию';
export const ARCHIVE_LABEL = 'В архив';
export const ARCHIVE_BUSY = 'Архивируем';
export const SAVE_ACTION = 'обновить книгу';
export { OTHER_BOOK_MEMBERS_HINT } from './book-hints';

function passportFieldOf(e: unknown): keyof PassportFieldErrors | null {
  if (!(e instanceof Error) || e.name !== 'BusinessPassportValidationError') return null;
  const field = (e as { field?: unknown }).field;
  return field === 'inn' || field === 'ogrn' || field === 'kpp' ? field : null;
}

export interface BookSettingsFormProps {
  book: BookRow;
  onSubmit: (submission: BookEditorSubmission) => Promise<unknown>;
  onArchive: (bookId: string) => Promise<unknown>;
  onCancel: () => void;
  onOpenFamilyManagement?: () => void;
  familyManagementDisabledHint?: string;
  accounts: readonly PassportAccount[];
}

export function BookSettingsForm({
  book,
  onSubmit,
  onArchive,
  onCancel,
  onOpenFamilyManagement,
  familyManagementDisabledHint,
  accounts,
}: BookSettingsFormProps) {
  const t = useTranslate();
  const type = bookType(book.kind);
  const [name, setName] = useState(book.name);
  const [nameError, setNameError] = useState<string | null>(null);
  const [currency, setCurrency] = useState(book.default_currency);
  const [passport, setPassport] = useState<BusinessPassportFormValue>(() => passportFormValueOf(book));
  const [error, setError] = useState<string | null>(null);
  // After a refused save every failing requisite shows its text, and follows the typing.
  const [checkPassport, setCheckPassport] = useState(false);
  const [storeErrors, setStoreErrors] = useState<PassportFieldErrors>({});
  const nameRef = useRef<HTMLInputElement>(null);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    nameRef.current?.focus();
    return () => {
      shown.current = false;
    };
  }, []);

  const [save, saving] = useBusyAction(async () => {
    setError(null);
    setNameError(null);
    setStoreErrors({});
    const checked = checkBookName(name);
    if (!checked.ok) {
      setNameError(t(NAME_EMPTY_TEXT));
      nameRef.current?.focus();
      return;
    }
    if (type.id === 'business' && Object.keys(passportErrors(passport)).length > 0) {
      setCheckPassport(true);
      return;
    }
    try {
      await onSubmit({
        mode: 'edit',
        id: book.id,
        name: checked.name,
        defaultCurrency: currency,
        ...(type.id === 'business' ? { passport } : {}),
      });
    } catch (e) {
      if (!shown.current) return;
      // The store's own check names its field: its text goes beside that field.
      const field = passportFieldOf(e);
      const message = (e as Error).message;
      if (field === 'kpp' && passport.inn.length !== 10) setError(message);
      else if (field) setStoreErrors({ [field]: message });
      else setError(humanizeError(e, { action: SAVE_ACTION }));
    }
  });
  const [archive, archiving] = useBusyAction(() => onArchive(book.id));
  const busy = saving || archiving;

  const currencies = BOOK_CURRENCIES.some((c) => c.code === currency)
    ? BOOK_CURRENCIES
    : [...BOOK_CURRENCIES, { code: currency, sign: currency, name: currency }];
  const membersLabel = t(`nav.family.${type.id}`);

  return (
    <DrawerShell
      title={CARD_TITLE}
      subtitle={CARD_HINT[type.id]}
      icon={type.icon}
      onCancel={onCancel}
      onSubmit={() => void save()}
      submitLabel={t(saving ? BUSY_LABELS.save : DRAWER_SAVE_LABEL)}
      busy={busy}
      banner={error ? <Alert tone="neg">{error}</Alert> : undefined}
      footer={
        <div className="st-drawer-footer">
          <Button
            variant="ghost"
            icon="archive"
            loading={archiving}
            loadingLabel={ARCHIVE_BUSY}
            disabled={saving}
            onClick={() => void archive().catch(() => {})}
            data-testid="book-archive"
          >
            {ARCHIVE_LABEL}
          </Button>
          <span className="st-grow" />
          <Button variant="secondary" disabled={busy} onClick={onCancel}>
            {t(DRAWER_CANCEL_LABEL)}
          </Button>
          <Button
            loading={saving}
            loadingLabel={t(BUSY_LABELS.save)}
            disabled={archiving}
            onClick={() => void save()}
            data-testid="book-save"
          >
            {t(DRAWER_SAVE_LABEL)}
          </Button>
        </div>
      }
    >
      <div className="st-stack" data-testid="book-card-form">
        <TextField
          label={CARD_NAME_LABEL}
          placeholder={CARD_NAME_PLACEHOLDER}
          value={name}
          onChange={(v) => {
            setName(v);
            setNameError(null);
          }}
          error={nameError ?? undefined}
          inputRef={nameRef}
          disabled={busy}
          inputClassName="st-card-name"
        />
        <Select
          label={CARD_CURRENCY_LABEL}
          value={currency}
          options={currencies.map((c) => ({ value: c.code, label: t(c.name), hint: c.sign }))}
          onChange={setCurrency}
          disabled={busy}
          full
        />
        {type.id === 'business' ? (
          <BusinessPassportForm
            value={passport}
            onChange={(v) => {
              setPassport(v);
              setStoreErrors({});
            }}
            accounts={accounts}
            errors={{ ...(checkPassport ? passportErrors(passport) : {}), ...storeErrors }}
          />
        ) : null}
        {onOpenFamilyManagement ? (
          familyManagementDisabledHint ? (
            <div className="st-stack st-stack--tight">
              <Tooltip text={familyManagementDisabledHint}>
                <Button variant="secondary" icon="users" full disabled>
                  {membersLabel}
                </Button>
              </Tooltip>
              <span className="t-small st-muted" data-testid="members-hint">
                {familyManagementDisabledHint}
              </span>
            </div>
          ) : (
            <Button icon="users" full onClick={onOpenFamilyManagement}>
              {membersLabel}
            </Button>
          )
        ) : null}
      </div>
    </DrawerShell>
  );
}
