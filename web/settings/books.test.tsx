// @vitest-environment happy-dom
import { BusinessPassportValidationError } from '@repositories/errors';
import type { BookRow } from '@repositories/rows';
import type { BookSummary } from '@shell/state';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BookSettingsForm, OTHER_BOOK_MEMBERS_HINT } from './BookSettingsForm';
import { BooksScreen } from './BooksScreen';
import { BookWizard } from './BookWizard';
import { archivedDateText, passportFormValueOf } from './books-data';

afterEach(cleanup);

const book = (over: Partial<BookRow> = {}): BookRow =>
  ({
    id: 'b1',
    name: 'Домашняя',
    kind: 'personal',
    default_currency: 'RUB',
    icon: null,
    color: null,
    archived_at: null,
    legal_name: null,
    inn: null,
    ogrn: null,
    kpp: null,
    tax_regime: null,
    vat_enabled: 0,
    bank_bik: null,
    bank_account: null,
    main_account_id: null,
    ...over,
  }) as BookRow;

const summary = (b: BookRow, over: Partial<BookSummary> = {}): BookSummary => ({
  book: b,
  accountsCount: 2,
  totals: new Map([['RUB', 123456789]]),
  totalOpsCount: 12345,
  isBootstrapping: false,
  ...over,
});

const settle = () => act(async () => {});

describe('books screen', () => {
  it('disables the open book, shows figures, and a book being fetched as loading', () => {
    render(
      <BooksScreen
        currentBookId="b1"
        active={[summary(book()), summary(book({ id: 'b2', name: 'Загружаем…' }), { isBootstrapping: true })]}
        archived={[]}
        onCreate={vi.fn()}
        onOpen={vi.fn()}
        onOpenSettings={vi.fn()}
        onUnarchive={vi.fn()}
        onDeleteArchived={vi.fn()}
      />,
    );
    const cards = screen.getAllByTestId('book-card');
    expect(cards[0]?.textContent).toContain('активна');
    expect(cards[0]?.textContent).toContain('1 234 567,89 ₽');
    expect(cards[0]?.textContent).toMatch(/12\s345/);
    expect((screen.getByRole('button', { name: 'Текущая' }) as HTMLButtonElement).disabled).toBe(true);
    expect(cards[1]?.textContent).toContain('Загружаем…');
    expect(cards[1]?.textContent).not.toContain('₽');
    expect(screen.getAllByRole('button', { name: 'Открыть' })).toHaveLength(1);
  });

  it('deletes an archived book only after its exact name is typed', async () => {
    const onDelete = vi.fn(async () => {});
    render(
      <BooksScreen
        currentBookId="b1"
        active={[summary(book())]}
        archived={[book({ id: 'old', name: 'Старая Книга', archived_at: new Date(2025, 0, 5).getTime() })]}
        onCreate={vi.fn()}
        onOpen={vi.fn()}
        onOpenSettings={vi.fn()}
        onUnarchive={vi.fn()}
        onDeleteArchived={onDelete}
      />,
    );
    expect(screen.getByTestId('archived-toggle').textContent).toContain('Архивные книги · 1');
    fireEvent.click(screen.getByTestId('archived-toggle'));
    expect(screen.getByTestId('archived-row').textContent).toContain('05.01.2025');
    fireEvent.click(screen.getByTestId('archived-delete'));
    const confirm = () => screen.getByTestId('delete-book-confirm') as HTMLButtonElement;
    const input = screen.getByPlaceholderText('Старая Книга');
    for (const typed of ['старая книга', 'Старая', '']) {
      fireEvent.change(input, { target: { value: typed } });
      expect(confirm().disabled).toBe(true);
    }
    fireEvent.change(input, { target: { value: '  Старая Книга ' } });
    expect(confirm().disabled).toBe(false);
    fireEvent.click(confirm());
    await settle();
    expect(onDelete).toHaveBeenCalledWith('old');
    expect(screen.queryByTestId('delete-book-confirm')).toBeNull();
  });
});

describe('book wizard', () => {
  it('refuses a name of spaces, then creates a business book with the chosen regime and opens it', async () => {
    const onSubmit = vi.fn(async () => ({ bookId: 'new' }));
    const onOpenBook = vi.fn();
    render(
      <BookWizard onSubmit={onSubmit} onCancel={vi.fn()} onOpenBook={onOpenBook} cloudConnected={false} />,
    );
    fireEvent.click(screen.getByTestId('wizard-type-business'));
    fireEvent.click(screen.getByTestId('wizard-next'));
    expect(screen.getByText('Настроим бизнес-книгу')).toBeTruthy();
    const name = document.querySelector('.st-wizard-name') as HTMLInputElement;
    fireEvent.change(name, { target: { value: '   ' } });
    fireEvent.click(screen.getByTestId('wizard-create'));
    await settle();
    expect(screen.getByText('Введите название книги')).toBeTruthy();
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.change(name, { target: { value: '  ООО Ромашка ' } });
    expect(screen.queryByText('Введите название книги')).toBeNull();
    fireEvent.click(screen.getByTestId('wizard-regime-npd'));
    fireEvent.click(screen.getByTestId('wizard-create'));
    await settle();
    expect(onSubmit).toHaveBeenCalledWith({
      mode: 'create',
      name: 'ООО Ромашка',
      kind: 'business',
      defaultCurrency: 'RUB',
      passport: {
        registered: true,
        legalName: '',
        inn: '',
        ogrn: '',
        kpp: '',
        taxRegime: 'npd',
        vatEnabled: false,
        mainAccountId: '',
      },
    });
    expect(onOpenBook).toHaveBeenCalledWith('new');
  });

  it("Ctrl+Enter does the step's main action: next, then create", async () => {
    const onSubmit = vi.fn(async () => ({ bookId: 'n' }));
    render(<BookWizard onSubmit={onSubmit} onCancel={vi.fn()} onOpenBook={vi.fn()} cloudConnected={false} />);
    fireEvent.keyDown(document, { key: 'Enter', ctrlKey: true });
    expect(screen.getByTestId('book-wizard').dataset.screen).toBe('details');
    fireEvent.change(document.querySelector('.st-wizard-name') as HTMLInputElement, {
      target: { value: 'Моя' },
    });
    fireEvent.keyDown(document, { key: 'Enter', metaKey: true });
    await settle();
    expect(onSubmit).toHaveBeenCalledWith({
      mode: 'create',
      name: 'Моя',
      kind: 'personal',
      defaultCurrency: 'RUB',
    });
  });

  it('keeps a failed creation in the dialog as an alert', async () => {
    const onSubmit = vi.fn(async () => {
      throw new Error('boom');
    });
    render(
      <BookWizard onSubmit={onSubmit} onCancel={vi.fn()} cloudConnected={false} initialScreen="details" />,
    );
    fireEvent.change(document.querySelector('.st-wizard-name') as HTMLInputElement, {
      target: { value: 'Моя' },
    });
    fireEvent.click(screen.getByTestId('wizard-create'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('создать книгу');
  });

  it('without the cloud, the invitation step points to the sync screen', () => {
    const onOpenSync = vi.fn();
    render(
      <BookWizard onSubmit={vi.fn()} onCancel={vi.fn()} cloudConnected={false} onOpenSync={onOpenSync} />,
    );
    fireEvent.click(screen.getByTestId('wizard-accept'));
    expect(screen.getByText('Подключите квор.ва облако')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Перейти в «Синхронизация»' }));
    expect(onOpenSync).toHaveBeenCalled();
  });
});

describe('book card form', () => {
  it('refuses a blank name and shows the members hint of a book that is not open', async () => {
    const onSubmit = vi.fn(async () => {});
    render(
      <BookSettingsForm
        book={book()}
        onSubmit={onSubmit}
        onArchive={vi.fn(async () => {})}
        onCancel={vi.fn()}
        onOpenFamilyManagement={vi.fn()}
        familyManagementDisabledHint={OTHER_BOOK_MEMBERS_HINT}
        accounts={[]}
      />,
    );
    expect(screen.getByTestId('members-hint').textContent).toBe(OTHER_BOOK_MEMBERS_HINT);
    expect((screen.getByRole('button', { name: 'Семейный доступ' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    fireEvent.change(document.querySelector('.st-card-name') as HTMLInputElement, {
      target: { value: '  ' },
    });
    fireEvent.click(screen.getByTestId('book-save'));
    await settle();
    expect(screen.getByText('Введите название книги')).toBeTruthy();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('refuses a save while a requisite fails, its text beside the field, and shows the store’s own check there', async () => {
    const refusal = new BusinessPassportValidationError(
      'inn',
      'ИНН не прошёл проверку контрольной суммы по алгоритму ФНС.',
    );
    const onSubmit = vi.fn(async () => {}).mockRejectedValueOnce(refusal);
    render(
      <BookSettingsForm
        book={book({ kind: 'business', legal_name: 'ИП Смирнова', inn: '7707083894' })}
        onSubmit={onSubmit}
        onArchive={vi.fn(async () => {})}
        onCancel={vi.fn()}
        accounts={[]}
      />,
    );
    const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
    const noteOf = (label: string) => field(label).closest('.field')?.textContent ?? '';
    fireEvent.change(field('ОГРН/ОГРНИП'), { target: { value: '123' } });
    // Too short to be checked while typing; the save checks it.
    expect(noteOf('ОГРН/ОГРНИП')).not.toContain('Невалидный ОГРН/ОГРНИП');
    fireEvent.click(screen.getByTestId('book-save'));
    await settle();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(noteOf('ОГРН/ОГРНИП')).toContain('Невалидный ОГРН/ОГРНИП');
    expect(noteOf('ИНН')).toContain('Контрольная сумма не сходится — проверьте номер');
    expect(screen.queryByText(/Не удалось обновить книгу/)).toBeNull();

    fireEvent.change(field('ИНН'), { target: { value: '7707083893' } });
    fireEvent.change(field('ОГРН/ОГРНИП'), { target: { value: '1027700132195' } });
    // a company's KPP, which the save asks for
    fireEvent.change(field('КПП'), { target: { value: '773601001' } });
    expect(noteOf('ОГРН/ОГРНИП')).not.toContain('Невалидный');
    fireEvent.click(screen.getByTestId('book-save'));
    await settle();
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(noteOf('ИНН')).toContain('ИНН не прошёл проверку контрольной суммы по алгоритму ФНС.');
    expect(screen.queryByText(/Не удалось обновить книгу/)).toBeNull();
    fireEvent.click(screen.getByTestId('book-save'));
    await settle();
    expect(onSubmit).toHaveBeenCalledTimes(2);
    expect(noteOf('ИНН')).not.toContain('ИНН не прошёл');
  });

  it('reads a stored passport as registered when any field is set', () => {
    expect(passportFormValueOf(book({ kind: 'business' })).registered).toBe(false);
    expect(passportFormValueOf(book({ kind: 'business', vat_enabled: 1 })).registered).toBe(true);
    expect(passportFormValueOf(book({ kind: 'business', tax_regime: 'usn_income' })).taxRegime).toBe('usn6');
    expect(archivedDateText(null)).toBe('—');
  });
});
