// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ensureLocaleLoaded, LocaleContext } from '@ui/i18n';
import { Suspense } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FamilyScreen, type FamilyScreenProps } from './FamilyScreen';

afterEach(cleanup);
beforeAll(() => ensureLocaleLoaded('en'));

const owner = {
  membershipId: 's1',
  memberId: 'm1',
  role: 'owner',
  memberHintDisplayName: null,
  memberHintEmail: null,
  member: { id: 'm1', displayName: 'Анна', cloudUserId: 'u1' },
};
const editor = {
  membershipId: 's2',
  memberId: 'm2',
  role: 'editor',
  memberHintDisplayName: null,
  memberHintEmail: 'boris@example.ru',
  member: { id: 'm2', displayName: 'Борис', cloudUserId: 'u2' },
};

async function show(over: Partial<FamilyScreenProps> = {}, locale: 'ru' | 'en' = 'ru') {
  const props: FamilyScreenProps = {
    bookName: 'Дом',
    bookKind: 'personal',
    currentMemberId: 'm1',
    members: [owner, editor],
    cloudConnected: true,
    lastInviteCode: null,
    onSetSelfAsOwner: vi.fn(async () => {}),
    onCreateInvite: vi.fn(async () => {}),
    onRemoveMember: vi.fn(async () => {}),
    onRenameLocalMember: vi.fn(async () => {}),
    onRenameCloudMember: vi.fn(async () => {}),
    cloudView: {
      members: [
        { userId: 'u1', email: 'anna@example.ru', role: 'owner' },
        { userId: 'u2', email: 'boris@example.ru', role: 'editor' },
      ],
    },
    cloudUserEmail: 'anna@example.ru',
    monthName: 'декабрь',
    operationsByMember: new Map([['m2', 3]]),
    contributionsByMember: new Map([['m2', { count: 3, incomeMinor: 0, expenseMinor: -150_000 }]]),
    confirm: () => true,
    copyText: vi.fn(async () => {}),
    ...over,
  };
  await act(async () => {
    render(
      <LocaleContext.Provider value={{ locale, setLocale: async () => {} }}>
        <Suspense fallback={null}>
          <FamilyScreen {...props} />
        </Suspense>
      </LocaleContext.Provider>,
    );
  });
  await screen.findByTestId('family-screen', {}, { timeout: 10000 });
  return props;
}

describe('FamilyScreen', () => {
  it('while the members and their counts are read, shows their places, not "nobody" or zeros', async () => {
    await show({
      members: [],
      operationsByMember: new Map(),
      contributionsByMember: new Map(),
      figures: 'loading',
    });
    expect(document.querySelector('[data-figures=loading]')).not.toBeNull();
    expect(screen.queryByText(/Пока никто|0 опер|нет операций/)).toBeNull();
    expect(document.body.textContent).not.toMatch(/0,00/);
  });

  it('when they cannot be read, says so in their place', async () => {
    await show({ members: [], figures: 'failed', figuresFailedText: 'Не удалось прочитать данные книги' });
    expect(screen.getByRole('alert', { name: '' }).textContent).toBeTruthy();
    expect(screen.getByText('Не удалось прочитать данные книги')).toBeTruthy();
  });
  it('without the cloud it asks to connect and leads to the sync screen', async () => {
    const onOpenSync = vi.fn();
    await show({ cloudConnected: false, onOpenSync });
    expect(screen.getByText('Подключите квор.ва облако')).toBeTruthy();
    fireEvent.click(screen.getByText('Перейти в «Синхронизация»'));
    expect(onOpenSync).toHaveBeenCalled();
  });

  it('without a member of its own it offers to become the owner', async () => {
    const props = await show({ currentMemberId: null });
    const button = screen.getByRole('button', { name: 'Назначить владельцем' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Ваше имя'), { target: { value: '  Анна ' } });
    await act(async () => fireEvent.click(button));
    expect(props.onSetSelfAsOwner).toHaveBeenCalledWith('Анна');
  });

  it('lists the people with their roles, this month and the contributions', async () => {
    await show();
    expect(screen.getByText('Участники · 2')).toBeTruthy();
    expect(screen.getByText('вы · владелец')).toBeTruthy();
    expect(screen.getByText('участник')).toBeTruthy();
    expect(screen.getByText('boris@example.ru · 3 операции за декабрь')).toBeTruthy();
    expect(screen.getByText('100% · 3 опер.')).toBeTruthy();
  });

  it('speaks the interface language: the English window reads it in English', async () => {
    await show({ monthName: 'December', lastInviteCode: 'QRVLX3-abcdefghijklmnopqrst' }, 'en');
    const text = screen.getByTestId('family-screen').textContent ?? '';
    expect(screen.getByText('you · owner')).toBeTruthy();
    expect(screen.getByText('boris@example.ru · 3 transactions in December')).toBeTruthy();
    expect(screen.getByText('valid for 1 d')).toBeTruthy();
    // Only the people's own names (and their initials) stay as they are written.
    expect(text.replace(/Анна|Борис|Дом|А|Б/g, '')).not.toMatch(/[А-Яа-яЁё]/);
  });

  it('the owner removes a member only after the confirmation', async () => {
    const confirm = vi.fn(() => false);
    const props = await show({ confirm });
    const menus = screen.getAllByRole('button', { name: 'Действия' });
    fireEvent.click(menus[1] as HTMLElement);
    await act(async () => fireEvent.click(screen.getByText('Исключить')));
    expect(confirm).toHaveBeenCalledWith('Исключить участника из книги? Его события будут игнорироваться.');
    expect(props.onRemoveMember).not.toHaveBeenCalled();
    confirm.mockReturnValue(true);
    fireEvent.click(menus[1] as HTMLElement);
    await act(async () => fireEvent.click(screen.getByText('Исключить')));
    expect(props.onRemoveMember).toHaveBeenCalledWith('s2');
  });

  it.each([
    ['removed on the cloud, then from the book', async () => true, ['cloud u2', 'book s2']],
    ['kept in the book while the cloud still has it', async () => false, ['cloud u2']],
    [
      'kept in the book when the cloud refuses',
      async () => {
        throw new Error('403');
      },
      ['cloud u2'],
    ],
  ])('"Исключить" with the cloud: %s', async (_, cloudAnswer, calls) => {
    const order: string[] = [];
    await show({
      onRemoveMember: vi.fn(async (id: string) => void order.push(`book ${id}`)),
      onRemoveCloudMember: vi.fn(async (id: string) => {
        order.push(`cloud ${id}`);
        return cloudAnswer();
      }),
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Действия' })[1] as HTMLElement);
    await act(async () => fireEvent.click(screen.getByText('Исключить')));
    expect(order).toEqual(calls);
  });

  it('an editor of the cloud book cannot invite; the owner copies the share text', async () => {
    await show({
      cloudUserEmail: 'boris@example.ru',
      currentMemberId: 'm2',
    });
    expect(screen.getByText('Приглашать новых участников может только владелец книги.')).toBeTruthy();
    cleanup();
    const props = await show({ lastInviteCode: 'QRVLX3-abcdefghijklmnopqrst' });
    expect(screen.getByText('действует 1 дн.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Скопировать ссылку')));
    expect(props.copyText).toHaveBeenCalledWith(
      'Приглашаю в личную книгу «Дом» в квор.ва.\nОткройте квор.ва и вставьте код:\nQRVLX3-abcdefghijklmnopqrst',
    );
    expect(screen.getAllByText('Скопировано').length).toBeGreaterThan(0);
  });
});
