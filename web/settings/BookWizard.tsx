// The wizard of a new book: its type, then its name, currency and (for a business book) tax
// regime; or, from the first step, joining a shared book by an invitation code.
import type { TaxRegimeShortId } from '@tax/regimes';
import { humanizeError } from '@ui/humanize';
import {
  Alert,
  Button,
  cx,
  Icon,
  isSubmitChord,
  Modal,
  TextField,
  Tooltip,
  useBusyAction,
  useTranslate,
} from '@ui/index';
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

export const WIZARD_TITLE = 'screen.books.wizard.wizardTitle';
export const WIZARD_CLOSE = 'screen.books.wizard.wizardClose';
export const TYPE_TITLE = 'screen.books.wizard.typeTitle';
export const TYPE_SUBTITLE = 'screen.books.wizard.typeSubtitle';
export const ACCEPT_LINK = 'screen.books.wizard.acceptLink';
export const NEXT_LABEL = 'screen.books.wizard.nextLabel';
export const BACK_LABEL = 'screen.books.wizard.backLabel';
export const DETAILS_TITLE = {
  business: 'screen.books.wizard.details.business',
  personal: 'screen.books.wizard.details.personal',
} as const;
export const NAME_LABEL = 'screen.books.wizard.nameLabel';
export const CURRENCY_LABEL = 'screen.books.wizard.currencyLabel';
export const CURRENCY_CHANGE = 'screen.books.wizard.currencyChange';
export const REGIME_LABEL = 'screen.books.wizard.regimeLabel';
export const REGIME_HINT = 'screen.books.wizard.regimeHint';
export const KEEPER_LABEL = 'screen.books.wizard.keeperLabel';
/** Asked of a personal book for the user's own sake; nothing reads the answer. */
export const KEEPERS = [
  {
    id: 'solo',
    title: 'screen.books.wizard.keeper.solo.title',
    detail: 'screen.books.wizard.keeper.solo.detail',
  },
  {
    id: 'family',
    title: 'screen.books.wizard.keeper.family.title',
    detail: 'screen.books.wizard.keeper.family.detail',
  },
] as const;
export const CREATE_LABEL = 'screen.books.wizard.createLabel';
export const CREATE_BUSY = 'screen.books.wizard.createBusy';
export const CREATE_ACTION = 'screen.books.wizard.createAction';
export const INVITE_TITLE = 'screen.books.wizard.inviteTitle';
export const INVITE_SUBTITLE = 'screen.books.wizard.inviteSubtitle';
export const INVITE_CODE_LABEL = 'screen.books.wizard.inviteCodeLabel';
export const INVITE_CODE_PLACEHOLDER = 'QRVLX3-…';
export const INVITE_CODE_HINT = 'screen.books.wizard.inviteCodeHint';
export const INVITE_NAME_LABEL = 'screen.books.wizard.inviteNameLabel';
export const INVITE_NAME_PLACEHOLDER = 'screen.books.wizard.inviteNamePlaceholder';
export const INVITE_NAME_HINT = 'screen.books.wizard.inviteNameHint';
export const JOIN_LABEL = 'screen.books.wizard.joinLabel';
export const JOIN_BUSY = 'screen.books.wizard.joinBusy';
export const JOIN_ACTION = 'screen.books.wizard.joinAction';
export const NO_CLOUD_TITLE = 'screen.books.wizard.noCloudTitle';
export const NO_CLOUD_TEXT = 'screen.books.wizard.noCloudText';
export const OPEN_SYNC_LABEL = 'screen.books.wizard.openSyncLabel';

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
  const t = useTranslate();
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
      setNameError(t(NAME_EMPTY_TEXT));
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
      if (shown.current) setError(humanizeError(e, { action: t(CREATE_ACTION) }));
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
      if (shown.current) setError(humanizeError(e, { action: t(JOIN_ACTION) }));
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
    title = t(TYPE_TITLE);
    subtitle = t(TYPE_SUBTITLE);
    body = (
      <div className="st-type-grid" role="radiogroup" aria-label={t(TYPE_TITLE)}>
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
              <strong>{t(b.title)}</strong>
              {' · '}
              <span className="st-muted">{t(b.short)}</span>
            </span>
            <ul className="st-type-card__bullets t-small">
              {b.bullets.map((line) => (
                <li key={t(line)}>
                  <Icon name="check" size={14} />
                  {t(line)}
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
        {t(ACCEPT_LINK)}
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
          {t(NEXT_LABEL)}
        </Button>
      </>
    );
  } else if (screen === 'details') {
    title = t(DETAILS_TITLE[kind]);
    body = (
      <div className="st-stack">
        <TextField
          label={t(NAME_LABEL)}
          placeholder={type ? t(type.namePlaceholder) : undefined}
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
          <span className="t-label">{t(CURRENCY_LABEL)}</span>
          {currencyOpen ? (
            <div className="st-choice-list" role="radiogroup" aria-label={t(CURRENCY_LABEL)}>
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
                  <span>{t(c.name)}</span>
                </button>
              ))}
            </div>
          ) : (
            <div className="st-choice st-choice--static">
              <span className="st-choice__sign">{chosenCurrency?.sign}</span>
              <span>{chosenCurrency?.name}</span>
              <span className="st-grow" />
              <button type="button" className="st-link" onClick={() => setCurrencyOpen(true)}>
                {t(CURRENCY_CHANGE)}
              </button>
            </div>
          )}
        </div>
        {kind === 'business' ? (
          <div className="st-stack st-stack--tight">
            <div className="st-field-row">
              <span className="t-label">{t(REGIME_LABEL)}</span>
              <span className="st-muted t-small">{t(REGIME_HINT)}</span>
            </div>
            <div className="st-choice-list" role="radiogroup" aria-label={t(REGIME_LABEL)}>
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
                  <strong>{t(r.title)}</strong>
                  <span className="st-muted t-small">{t(r.detail)}</span>
                </button>
              ))}
            </div>
          </div>
        ) : (
          <div className="st-stack st-stack--tight">
            <span className="t-label">{t(KEEPER_LABEL)}</span>
            <div className="st-choice-grid" role="radiogroup" aria-label={t(KEEPER_LABEL)}>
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
                  <strong>{t(k.title)}</strong>
                  <span className="st-muted t-small">{t(k.detail)}</span>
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
          {t(BACK_LABEL)}
        </Button>
        <span className="st-grow" />
        <Button
          loading={creating}
          loadingLabel={t(CREATE_BUSY)}
          onClick={() => void create()}
          data-testid="wizard-create"
        >
          {t(CREATE_LABEL)}
        </Button>
      </>
    );
  } else {
    title = t(INVITE_TITLE);
    subtitle = t(INVITE_SUBTITLE);
    body = cloudConnected ? (
      <div className="st-stack">
        <TextField
          label={t(INVITE_CODE_LABEL)}
          placeholder={INVITE_CODE_PLACEHOLDER}
          hint={t(INVITE_CODE_HINT)}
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
          label={t(INVITE_NAME_LABEL)}
          placeholder={t(INVITE_NAME_PLACEHOLDER)}
          hint={t(INVITE_NAME_HINT)}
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
      <Alert tone="warn" title={t(NO_CLOUD_TITLE)}>
        {t(NO_CLOUD_TEXT)}
      </Alert>
    );
    footer = (
      <>
        <Button variant="ghost" disabled={busy} onClick={() => setScreen('type')}>
          {t(BACK_LABEL)}
        </Button>
        <span className="st-grow" />
        {cloudConnected ? (
          <Button
            loading={joining}
            loadingLabel={t(JOIN_BUSY)}
            disabled={!canJoin}
            onClick={() => void join()}
          >
            {t(JOIN_LABEL)}
          </Button>
        ) : onOpenSync ? (
          <Button onClick={onOpenSync}>{t(OPEN_SYNC_LABEL)}</Button>
        ) : null}
      </>
    );
  }

  return (
    <Modal
      size="md"
      aria-label={t(WIZARD_TITLE)}
      eyebrow={
        <span className="st-steps" title={`${step} / 2`}>
          {t(WIZARD_TITLE)}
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
