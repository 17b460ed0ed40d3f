// The wizard of a new book: its type, then its name, currency and (for a business book) tax
// regime; or, from the first step, joining a shared book by an invitation code.
import type { TaxRegimeShortId } from '@tax/regimes';
import { humanizeError } from '@ui/humanize';
import { Alert, Button, cx, Icon, isSubmitChord, Modal, TextField, Tooltip, useBusyAction } from '@ui/index';
import { useEffect, useRef, useState } from 'react';
import {
  BOOK_CURRENCIES,
  BOOK_TYPES,
  type BookEditorSubmission,
  type BookKindId,
  checkBookName,
  NAME_EMPTY_TEXT,
  newBookPassport,
  WIZARD_REGIMES,
} from './books-data';
import './settings.css';

export const WIZARD_TITLE = 'Новая книга';
export const WIZARD_CLOSE = 'Закрыть';
export const TYPE_TITLE = 'Какую книгу заведём?';
export const TYPE_SUBTITLE = 'От типа зависят счета, категории и доступные инструменты.';
export const ACCEPT_LINK = 'Принять приглашение';
export const NEXT_LABEL = 'Дальше';
export const BACK_LABEL = 'Назад';
export const DETAILS_TITLE = {
  business: 'Настроим бизнес-книгу',
  personal: 'Настроим личную книгу',
} as const;
export const NAME_LABEL = 'Название';
export const CURRENCY_LABEL = 'Валюта';
export const CURRENCY_CHANGE = 'Сменить';
export const REGIME_LABEL = 'Система налогообложения';
export const REGIME_HINT = 'можно изменить позже';
export const KEEPER_LABEL = 'Кто будет вести книгу';
/** Asked of a personal book for the user's own sake; nothing reads the answer. */
export const KEEPERS = [
  { id: 'solo', title: 'Только я', detail: 'личный учёт' },
  { id: 'family', title: 'С семьёй', detail: 'приглашу позже' },
] as const;
export const CREATE_LABEL = 'Создать книгу';
export const CREATE_BUSY = 'Создаём';
export const CREATE_ACTION = 'создать книгу';
export const INVITE_TITLE = 'Принять приглашение';
export const INVITE_SUBTITLE = 'Подключитесь к книге, в которую вас пригласили.';
export const INVITE_CODE_LABEL = 'Код приглашения';
export const INVITE_CODE_PLACEHOLDER = 'QRVLX3-…';
export const INVITE_CODE_HINT = 'Короткий код или ссылка от владельца книги. Действует 24 часа.';
export const INVITE_NAME_LABEL = 'Как вас будут видеть в книге';
export const INVITE_NAME_PLACEHOLDER = 'Например: Анна';
export const INVITE_NAME_HINT =
  'Укажите, как вы будете называться в семейном доступе — это имя увидят другие участники.';
export const JOIN_LABEL = 'Подключиться';
export const JOIN_BUSY = 'Подключаемся';
export const JOIN_ACTION = 'принять приглашение';
export const NO_CLOUD_TITLE = 'Подключите квор.ва облако';
export const NO_CLOUD_TEXT =
  'Принять приглашение можно только при подключённом квор.ва облаке. Локальные книги при подключении не пострадают.';
export const OPEN_SYNC_LABEL = 'Перейти в «Синхронизация»';

export type WizardScreen = 'type' | 'details' | 'invite';

export interface BookWizardProps {
  onSubmit: (submission: BookEditorSubmission) => Promise<{ bookId: string } | undefined>;
  onCancel: () => void;
  onOpenBook?: (bookId: string) => void;
  canAcceptInvite?: boolean;
  acceptDisabledHint?: string;
  cloudConnected: boolean;
  onOpenSync?: () => void;
  initialScreen?: WizardScreen;
}

export function BookWizard({
  onSubmit,
  onCancel,
  onOpenBook,
  canAcceptInvite = true,
  acceptDisabledHint,
  cloudConnected,
  onOpenSync,
  initialScreen = 'type',
}: BookWizardProps) {
  const [screen, setScreen] = useState<WizardScreen>(initialScreen);
  const [kind, setKind] = useState<BookKindId>('personal');
  const [name, setName] = useState('');
  const [nameError, setNameError] = useState<string | null>(null);
  const [currency, setCurrency] = useState('RUB');
  const [currencyOpen, setCurrencyOpen] = useState(false);
  const [regime, setRegime] = useState<TaxRegimeShortId>('usn6');
  const [keeper, setKeeper] = useState<(typeof KEEPERS)[number]['id']>('solo');
  const [code, setCode] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const nameRef = useRef<HTMLInputElement>(null);
  // Answers that arrive after the wizard closed are dropped.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  useEffect(() => {
    if (screen === 'details') nameRef.current?.focus();
  }, [screen]);

  const [create, creating] = useBusyAction(async () => {
    const checked = checkBookName(name);
    if (!checked.ok) {
      setNameError(NAME_EMPTY_TEXT);
      nameRef.current?.focus();
      return;
    }
    setError(null);
    try {
      const answer = await onSubmit({
        mode: 'create',
        name: checked.name,
        kind,
        defaultCurrency: currency,
        ...(kind === 'business' ? { passport: newBookPassport(regime) } : {}),
      });
      if (!shown.current) return;
      if (answer && 'bookId' in answer && onOpenBook) onOpenBook(answer.bookId);
      else onCancel();
    } catch (e) {
      if (shown.current) setError(humanizeError(e, { action: CREATE_ACTION }));
    }
  });
  const canJoin = code.trim() !== '' && displayName.trim() !== '';
  const [join, joining] = useBusyAction(async () => {
    if (!canJoin) return;
    setError(null);
    try {
      await onSubmit({ mode: 'accept', code: code.trim(), displayName: displayName.trim() });
      if (shown.current) onCancel();
    } catch (e) {
      if (shown.current) setError(humanizeError(e, { action: JOIN_ACTION }));
    }
  });
  const busy = creating || joining;

  const goDetails = () => {
    setError(null);
    setScreen('details');
  };
  const mainAction = () => {
    if (busy) return;
    if (screen === 'type') goDetails();
    else if (screen === 'details') void create();
    else if (cloudConnected) void join();
  };
  // The dialog's own layer takes Escape; the step's main key is heard on the document, since only
  // the top layer gets layer keys and the dialog is that layer.
  const main = useRef(mainAction);
  main.current = mainAction;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !isSubmitChord(e)) return;
      e.preventDefault();
      main.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  const cancel = busy ? undefined : onCancel;

  const step = screen === 'type' ? 1 : 2;
  const type = BOOK_TYPES.find((b) => b.id === kind) ?? BOOK_TYPES[0];
  const chosenCurrency = BOOK_CURRENCIES.find((c) => c.code === currency) ?? BOOK_CURRENCIES[0];

  let title: string;
  let subtitle: string | undefined;
  let body: React.ReactNode;
  let footer: React.ReactNode;
  if (screen === 'type') {
    title = TYPE_TITLE;
    subtitle = TYPE_SUBTITLE;
    body = (
      <div className="st-type-grid" role="radiogroup" aria-label={TYPE_TITLE}>
        {BOOK_TYPES.map((b) => (
          // biome-ignore lint/a11y/useSemanticElements: a type card is a large radio button
          <button
            key={b.id}
            type="button"
            role="radio"
            aria-checked={kind === b.id}
            className={cx('st-type-card', kind === b.id && 'is-on')}
            onClick={() => setKind(b.id)}
            onDoubleClick={() => {
              setKind(b.id);
              goDetails();
            }}
            data-testid={`wizard-type-${b.id}`}
          >
            <span
              className="st-kind-icon"
              style={{ color: b.accent, background: `color-mix(in srgb, ${b.accent} 12%, transparent)` }}
            >
              <Icon name={b.icon} size={20} />
            </span>
            <span className="st-type-card__title">
              <strong>{b.title}</strong>
              {' · '}
              <span className="st-muted">{b.short}</span>
            </span>
            <ul className="st-type-card__bullets t-small">
              {b.bullets.map((line) => (
                <li key={line}>
                  <Icon name="check" size={14} />
                  {line}
                </li>
              ))}
            </ul>
          </button>
        ))}
      </div>
    );
    const acceptButton = (
      <Button
        variant="ghost"
        icon="qrCode"
        disabled={!canAcceptInvite}
        onClick={() => {
          setError(null);
          setScreen('invite');
        }}
        data-testid="wizard-accept"
      >
        {ACCEPT_LINK}
      </Button>
    );
    footer = (
      <>
        {!canAcceptInvite && acceptDisabledHint ? (
          <Tooltip text={acceptDisabledHint}>{acceptButton}</Tooltip>
        ) : (
          acceptButton
        )}
        <span className="st-grow" />
        <Button onClick={goDetails} data-testid="wizard-next">
          {NEXT_LABEL}
        </Button>
      </>
    );
  } else if (screen === 'details') {
    title = DETAILS_TITLE[kind];
    body = (
      <div className="st-stack">
        <TextField
          label={NAME_LABEL}
          placeholder={type?.namePlaceholder}
          value={name}
          onChange={(v) => {
            setName(v);
            setNameError(null);
          }}
          error={nameError ?? undefined}
          inputRef={nameRef}
          disabled={busy}
          inputClassName="st-wizard-name"
        />
        <div className="st-stack st-stack--tight">
          <span className="t-label">{CURRENCY_LABEL}</span>
          {currencyOpen ? (
            <div className="st-choice-list" role="radiogroup" aria-label={CURRENCY_LABEL}>
              {BOOK_CURRENCIES.map((c) => (
                // biome-ignore lint/a11y/useSemanticElements: a currency row acts as a radio
                <button
                  key={c.code}
                  type="button"
                  role="radio"
                  aria-checked={c.code === currency}
                  className={cx('st-choice', c.code === currency && 'is-on')}
                  onClick={() => {
                    setCurrency(c.code);
                    setCurrencyOpen(false);
                  }}
                >
                  <span className="st-choice__sign">{c.sign}</span>
                  <span>{c.name}</span>
                </button>
              ))}
            </div>
          ) : (
            <div className="st-choice st-choice--static">
              <span className="st-choice__sign">{chosenCurrency?.sign}</span>
              <span>{chosenCurrency?.name}</span>
              <span className="st-grow" />
              <button type="button" className="st-link" onClick={() => setCurrencyOpen(true)}>
                {CURRENCY_CHANGE}
              </button>
            </div>
          )}
        </div>
        {kind === 'business' ? (
          <div className="st-stack st-stack--tight">
            <div className="st-field-row">
              <span className="t-label">{REGIME_LABEL}</span>
              <span className="st-muted t-small">{REGIME_HINT}</span>
            </div>
            <div className="st-choice-list" role="radiogroup" aria-label={REGIME_LABEL}>
              {WIZARD_REGIMES.map((r) => (
                // biome-ignore lint/a11y/useSemanticElements: a regime row acts as a radio
                <button
                  key={r.id}
                  type="button"
                  role="radio"
                  aria-checked={r.id === regime}
                  className={cx('st-choice', r.id === regime && 'is-on')}
                  onClick={() => setRegime(r.id)}
                  data-testid={`wizard-regime-${r.id}`}
                >
                  <strong>{r.title}</strong>
                  <span className="st-muted t-small">{r.detail}</span>
                </button>
              ))}
            </div>
          </div>
        ) : (
          <div className="st-stack st-stack--tight">
            <span className="t-label">{KEEPER_LABEL}</span>
            <div className="st-choice-grid" role="radiogroup" aria-label={KEEPER_LABEL}>
              {KEEPERS.map((k) => (
                // biome-ignore lint/a11y/useSemanticElements: a keeper card acts as a radio
                <button
                  key={k.id}
                  type="button"
                  role="radio"
                  aria-checked={k.id === keeper}
                  className={cx('st-choice', k.id === keeper && 'is-on')}
                  onClick={() => setKeeper(k.id)}
                  disabled={busy}
                  data-testid={`wizard-keeper-${k.id}`}
                >
                  <strong>{k.title}</strong>
                  <span className="st-muted t-small">{k.detail}</span>
                </button>
              ))}
            </div>
          </div>
        )}
        {error ? <Alert tone="neg">{error}</Alert> : null}
      </div>
    );
    footer = (
      <>
        <Button variant="ghost" disabled={busy} onClick={() => setScreen('type')}>
          {BACK_LABEL}
        </Button>
        <span className="st-grow" />
        <Button
          loading={creating}
          loadingLabel={CREATE_BUSY}
          onClick={() => void create()}
          data-testid="wizard-create"
        >
          {CREATE_LABEL}
        </Button>
      </>
    );
  } else {
    title = INVITE_TITLE;
    subtitle = INVITE_SUBTITLE;
    body = cloudConnected ? (
      <div className="st-stack">
        <TextField
          label={INVITE_CODE_LABEL}
          placeholder={INVITE_CODE_PLACEHOLDER}
          hint={INVITE_CODE_HINT}
          value={code}
          onChange={(v) => {
            setCode(v);
            setError(null);
          }}
          autoComplete="off"
          disabled={busy}
          inputClassName="st-mono st-invite-code"
        />
        <TextField
          label={INVITE_NAME_LABEL}
          placeholder={INVITE_NAME_PLACEHOLDER}
          hint={INVITE_NAME_HINT}
          value={displayName}
          onChange={(v) => {
            setDisplayName(v);
            setError(null);
          }}
          disabled={busy}
        />
        {error ? <Alert tone="neg">{error}</Alert> : null}
      </div>
    ) : (
      <Alert tone="warn" title={NO_CLOUD_TITLE}>
        {NO_CLOUD_TEXT}
      </Alert>
    );
    footer = (
      <>
        <Button variant="ghost" disabled={busy} onClick={() => setScreen('type')}>
          {BACK_LABEL}
        </Button>
        <span className="st-grow" />
        {cloudConnected ? (
          <Button loading={joining} loadingLabel={JOIN_BUSY} disabled={!canJoin} onClick={() => void join()}>
            {JOIN_LABEL}
          </Button>
        ) : onOpenSync ? (
          <Button onClick={onOpenSync}>{OPEN_SYNC_LABEL}</Button>
        ) : null}
      </>
    );
  }

  return (
    <Modal
      size="md"
      aria-label={WIZARD_TITLE}
      eyebrow={
        <span className="st-steps" title={`${step} / 2`}>
          {WIZARD_TITLE}
          <span className={cx('st-step-dot', step >= 1 && 'is-on')} />
          <span className={cx('st-step-dot', step >= 2 && 'is-on')} />
        </span>
      }
      title={title}
      subtitle={subtitle}
      onClose={cancel}
      footer={footer}
      className="st-wizard"
    >
      <div data-testid="book-wizard" data-screen={screen}>
        {body}
      </div>
    </Modal>
  );
}
