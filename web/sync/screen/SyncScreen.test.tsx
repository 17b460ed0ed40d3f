// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Suspense, useSyncExternalStore } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { type SyncBookRow, SyncScreen, type SyncScreenProps } from './SyncScreen';

afterEach(cleanup);

function props(over: Partial<SyncScreenProps> = {}): SyncScreenProps {
  return {
    provider: null,
    connectedAt: null,
    cloudUserEmail: null,
    bookName: 'Дом',
    apiHost: 'api.example',
    secureConnection: true,
    forgotPasswordUrl: 'https://api.example/forgot',
    lastSyncAt: null,
    lastSyncError: null,
    deadLetterCount: 0,
    syncing: false,
    discoveryActive: false,
    backupActive: false,
    syncProgress: null,
    cloudAuth: {
      login: vi.fn(async () => {}),
      register: vi.fn(async () => {}),
      verifyEmail: vi.fn(async () => {}),
      resendCode: vi.fn(async () => {}),
    },
    onSyncNow: vi.fn(async () => {}),
    onDisconnect: vi.fn(async () => {}),
    books: [],
    onToggleBookSync: vi.fn(async () => {}),
    onLoginAsOwner: vi.fn(),
    disconnectedNotice: false,
    sessionExpired: false,
    failedPullCount: 0,
    failedPullFirstError: null,
    onRetryFailedPulls: vi.fn(),
    humanize: (_e, action) => `Не удалось ${action}`,
    onLoginWithProvider: vi.fn(async () => {}),
    confirm: () => true,
    ...over,
  };
}

async function show(p: SyncScreenProps) {
  await act(async () => {
    render(
      <Suspense fallback={null}>
        <SyncScreen {...p} />
      </Suspense>,
    );
  });
  await screen.findByText('Синхронизация', {}, { timeout: 10000 });
  return p;
}
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

describe('SyncScreen', () => {
  it('a connection of another provider shows the login card', async () => {
    await show(props({ provider: 'other' }));
    expect(screen.getByTestId('sync-login')).toBeTruthy();
  });

  it('a sign-in through the browser that waits for its answer can be cancelled, and the form comes back', async () => {
    let answer: () => void = () => {};
    const onLoginWithProvider = vi.fn(() => new Promise<void>((resolve) => (answer = resolve)));
    const onCancelProvider = vi.fn(() => answer());
    await show(props({ onLoginWithProvider, onCancelProvider }));
    expect(screen.queryByTestId('sync-provider-cancel')).toBeNull();
    fireEvent.click(document.querySelector('[data-provider]') as HTMLElement);
    const cancel = await screen.findByTestId('sync-provider-cancel');
    expect((screen.getByTestId('sync-submit') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(cancel));
    expect(onCancelProvider).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('sync-provider-cancel')).toBeNull();
    expect((screen.getByTestId('sync-submit') as HTMLButtonElement).disabled).toBe(false);
  });

  it('speaks of TLS only for an https: cloud', async () => {
    await show(props({ provider: 'quorva-cloud' }));
    expect(screen.getByText('Защищённое соединение (TLS)')).toBeTruthy();
    cleanup();
    await show(props({ provider: 'quorva-cloud', secureConnection: false }));
    expect(screen.queryByText('Защищённое соединение (TLS)')).toBeNull();
  });

  it('registering checks the length and the confirmation before any request, then asks for the code', async () => {
    const p = await show(props());
    fireEvent.click(screen.getAllByText('Создать аккаунт')[0] as HTMLElement);
    type('Email', 'anna@example.ru');
    type('Пароль', '1234567');
    type('Повторите пароль', '1234567');
    await act(async () => fireEvent.click(screen.getByTestId('sync-submit')));
    expect(screen.getByText('Пароль должен быть не короче 8 символов')).toBeTruthy();
    type('Пароль', '12345678');
    await act(async () => fireEvent.click(screen.getByTestId('sync-submit')));
    expect(screen.getByText('Пароли не совпадают')).toBeTruthy();
    expect(p.cloudAuth.register).not.toHaveBeenCalled();
    type('Повторите пароль', '12345678');
    await act(async () => fireEvent.click(screen.getByTestId('sync-submit')));
    expect(p.cloudAuth.register).toHaveBeenCalledWith('anna@example.ru', '12345678');
    expect(screen.getByText('a***a@e***u')).toBeTruthy();
    type('Код подтверждения email', '12a 34 5x6');
    expect(field('Код подтверждения email').value).toBe('123456');
    await act(async () => fireEvent.click(screen.getByText('Подтвердить')));
    expect(p.cloudAuth.verifyEmail).toHaveBeenCalledWith('anna@example.ru', '123456');
  });

  it('a failed sign-in shows the humanised error in its card', async () => {
    const p = props();
    p.cloudAuth.login = vi.fn(async () => Promise.reject(new Error('x')));
    await show(p);
    await act(async () => fireEvent.click(screen.getByTestId('sync-submit')));
    expect(screen.getByText('Введите email и пароль')).toBeTruthy();
    type('Email', 'a@b.c');
    type('Пароль', 'p');
    await act(async () => fireEvent.click(screen.getByTestId('sync-submit')));
    expect(screen.getByText('Не удалось войти в квор.ва облако')).toBeTruthy();
  });

  it('the reset link goes to the opener; the register tab rates the new password', async () => {
    const onOpenExternal = vi.fn();
    await show(props({ onOpenExternal, forgotPasswordUrl: 'https://account.example/forgot' }));
    fireEvent.click(screen.getByText('Восстановить пароль'));
    expect(onOpenExternal).toHaveBeenCalledWith('https://account.example/forgot');
    expect(screen.queryByTestId('password-strength')).toBeNull();
    fireEvent.click(screen.getAllByText('Создать аккаунт')[0] as HTMLElement);
    type('Пароль', 'Abcdefghij1!');
    expect(screen.getByTestId('password-strength').textContent).toContain('Отличный пароль');
    expect(screen.getByTestId('social-login')).toBeTruthy();
  });

  it('a restored book opens the overwrite dialog; cancelling leaves it off', async () => {
    const p = await show(
      props({
        provider: 'quorva-cloud',
        books: [
          {
            id: 'b1',
            name: 'Дом',
            kind: 'personal',
            syncEnabled: false,
            syncState: 'paused_after_restore',
            lastSyncedCloudEmail: null,
            restoredFromSnapshotAt: null,
            isFamilyOwner: false,
            bootstrapping: false,
          },
          {
            id: 'b2',
            name: 'Загружаем…',
            kind: 'personal',
            syncEnabled: true,
            syncState: 'active',
            lastSyncedCloudEmail: null,
            restoredFromSnapshotAt: null,
            isFamilyOwner: false,
            bootstrapping: true,
          },
        ],
      }),
    );
    expect(screen.queryByText('Загружаем…')).toBeNull();
    expect(
      screen.getByText(/восстановлена из локального бэкапа\. Синхронизация приостановлена/),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Дом' }));
    expect(screen.getByText('Перезаписать облако?')).toBeTruthy();
    fireEvent.click(screen.getByText('Отмена'));
    expect(p.onToggleBookSync).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('switch', { name: 'Дом' }));
    await act(async () => fireEvent.click(screen.getByTestId('sync-overwrite')));
    expect(p.onToggleBookSync).toHaveBeenCalledWith('b1', true, { restoreMode: 'overwrite' });
  });

  const sharedRow = (over: Partial<SyncBookRow> = {}): SyncBookRow => ({
    id: 'fam',
    name: 'Семья',
    kind: 'personal',
    syncEnabled: true,
    syncState: 'active',
    lastSyncedCloudEmail: 'boris@example.test',
    restoredFromSnapshotAt: null,
    isFamilyOwner: false,
    bootstrapping: false,
    shared: true,
    ...over,
  });

  it('a member leaves a shared book after a confirm that says what his other devices keep; its owner is not offered it', async () => {
    const onLeaveSharedBook = vi.fn(async () => undefined);
    await show(
      props({
        provider: 'quorva-cloud',
        cloudUserEmail: 'boris@example.test',
        onLeaveSharedBook,
        books: [sharedRow(), sharedRow({ id: 'own', name: 'Своя', isFamilyOwner: true })],
      }),
    );
    const offered = screen.getAllByTestId('sync-leave');
    expect(offered.map((b) => b.closest('[data-book]')?.getAttribute('data-book'))).toEqual(['fam']);
    fireEvent.click(offered[0] as HTMLElement);
    expect(screen.getByText('Покинуть книгу «Семья»?')).toBeTruthy();
    expect(screen.getByTestId('sync-leave-other-devices').textContent).toMatch(
      /других ваших устройствах с аккаунтом boris@example\.test .*не успели отправить, не пропадёт/,
    );
    fireEvent.click(screen.getByText('Отмена'));
    expect(onLeaveSharedBook).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('sync-leave'));
    await act(async () => fireEvent.click(screen.getByTestId('sync-leave-confirm')));
    expect(onLeaveSharedBook).toHaveBeenCalledExactlyOnceWith('fam');
  });

  it.each([
    [
      'its account left it elsewhere: why, and what stays here',
      'boris@example.test',
      3,
      /больше не участник/,
    ],
    [
      'another account is signed in: the sign-in it needs',
      'anna@example.test',
      3,
      /загружена в облако под boris/,
    ],
  ])('a book the cloud refuses: %s', async (_n, signedIn, unsentKept, said) => {
    await show(
      props({
        provider: 'quorva-cloud',
        cloudUserEmail: signedIn,
        books: [sharedRow({ syncEnabled: false, syncState: 'paused_cloud_access_lost', unsentKept })],
      }),
    );
    expect(screen.getByText(said)).toBeTruthy();
    const kept = screen.queryByTestId('sync-left-unsent')?.textContent ?? null;
    if (signedIn === 'boris@example.test')
      expect(kept).toMatch(/^3 изменения, не отправленные с этого устройства, сохранены/);
    else expect(kept).toBeNull();
  });

  it('offers the owner alone to bring a synced book back for everyone, after a confirm', async () => {
    const row = (id: string, name: string, isFamilyOwner: boolean, syncEnabled = true) => ({
      id,
      name,
      kind: 'personal' as const,
      syncEnabled,
      syncState: syncEnabled ? ('active' as const) : ('paused_manual' as const),
      lastSyncedCloudEmail: null,
      restoredFromSnapshotAt: null,
      isFamilyOwner,
      bootstrapping: false,
    });
    const onRepublishBook = vi.fn(async () => undefined);
    await show(
      props({
        provider: 'quorva-cloud',
        onRepublishBook,
        books: [
          row('own', 'Семья', true),
          row('guest', 'У Бориса', false),
          row('off', 'Выключена', true, false),
        ],
      }),
    );
    const offered = screen.getAllByTestId('sync-republish');
    expect(offered.map((b) => b.closest('[data-book]')?.getAttribute('data-book'))).toEqual(['own']);
    fireEvent.click(offered[0] as HTMLElement);
    expect(screen.getByText('Сделать эту копию книгой для всех?')).toBeTruthy();
    expect(screen.getByText(/Книга «Семья» в том виде/)).toBeTruthy();
    fireEvent.click(screen.getByText('Отмена'));
    expect(onRepublishBook).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('sync-republish'));
    await act(async () => fireEvent.click(screen.getByTestId('sync-republish-confirm')));
    expect(onRepublishBook).toHaveBeenCalledExactlyOnceWith('own', { consentedHeld: 0 });
  });

  it.each([
    ['its owner is pointed at the way back', true, /Вы владелец этой книги: нажмите «Вернуть книгу всем»/],
    ['a member is told to ask the owner', false, /Сообщите владельцу книги/],
  ])('a refused pull says why and what to do: %s', async (_n, isFamilyOwner, told) => {
    const book = {
      id: 'own',
      name: 'Семья',
      kind: 'personal' as const,
      syncEnabled: true,
      syncState: 'active' as const,
      lastSyncedCloudEmail: null,
      restoredFromSnapshotAt: null,
      isFamilyOwner,
      bootstrapping: false,
    };
    await show(
      props({
        provider: 'quorva-cloud',
        onRepublishBook: vi.fn(async () => undefined),
        // Another book she owns gives the member no way back of his own.
        books: [book, { ...book, id: 'mine', name: 'Моя', isFamilyOwner: true }],
        bookId: 'own',
        pullError: 'quorva-sync: snapshot seq=3 has a clock that is no clock; refused',
        // The pass that met it ended with an error of its own: one of the two is shown.
        lastSyncAt: Date.UTC(2026, 0, 2, 9, 30),
        lastSyncError: 'Не удалось синхронизировать. Попробуйте ещё раз.',
      }),
    );
    const note = screen.getByTestId('sync-pull-refused').textContent ?? '';
    expect(note).toContain('Книга из облака не получена: quorva-sync: snapshot seq=3 has a clock');
    expect(note).toMatch(told);
    expect(screen.queryByText(/Попробуйте ещё раз/)).toBeNull();
  });

  it('names the held changes a republish would drop, and goes on only with their consent', async () => {
    const onRepublishBook = vi.fn(async (_id: string, o?: { consentedHeld: number }) =>
      (o?.consentedHeld ?? 0) < 3
        ? {
            held: {
              waiting: 3,
              people: [
                { name: 'Борис', envelopes: 2, reason: 'clock-ahead' as const, until: 1 },
                { name: '', envelopes: 1, reason: 'missing' as const, until: null },
              ],
            },
          }
        : undefined,
    );
    const book = {
      id: 'own',
      name: 'Семья',
      kind: 'personal' as const,
      syncEnabled: true,
      syncState: 'active' as const,
      lastSyncedCloudEmail: null,
      restoredFromSnapshotAt: null,
      isFamilyOwner: true,
      bootstrapping: false,
    };
    await show(props({ provider: 'quorva-cloud', onRepublishBook, books: [book] }));
    fireEvent.click(screen.getByTestId('sync-republish'));
    expect(screen.queryByTestId('sync-republish-held')).toBeNull();
    await act(async () => fireEvent.click(screen.getByTestId('sync-republish-confirm')));
    const held = screen.getByTestId('sync-republish-held');
    expect(held.textContent).toContain('Ещё 3 изменения ждут на этом устройстве');
    expect(held.textContent).toContain('они не войдут и пропадут');
    expect([...held.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'Борис: 2 изменения',
      'участник с другого устройства: 1 изменение',
    ]);
    expect(screen.getByTestId('sync-republish-confirm').textContent).toBe('Вернуть без этих изменений');
    await act(async () => fireEvent.click(screen.getByTestId('sync-republish-confirm')));
    expect(onRepublishBook.mock.calls).toEqual([
      ['own', { consentedHeld: 0 }],
      ['own', { consentedHeld: 3 }],
    ]);
    expect(screen.queryByTestId('sync-republish-held')).toBeNull();
  });

  it('a revoke that fails puts the device back with its error', async () => {
    const devices = [
      {
        id: 'd1',
        clientKind: 'desktop',
        clientLabel: '',
        createdAt: '2026-12-01T10:00:00Z',
        lastSeenAt: '2026-12-01T10:00:00Z',
        current: true,
      },
      {
        id: 'd2',
        clientKind: 'web',
        clientLabel: '',
        createdAt: '2026-12-01T10:00:00Z',
        lastSeenAt: '2026-12-01T10:00:00Z',
        current: false,
      },
    ];
    await show(
      props({
        provider: 'quorva-cloud',
        listDevices: async () => devices,
        revokeDevice: async () => Promise.reject(new Error('x')),
      }),
    );
    await screen.findByText('Веб');
    const buttons = screen.getAllByText('Отозвать');
    await act(async () => fireEvent.click(buttons[1] as HTMLElement));
    expect(screen.getByText('Веб')).toBeTruthy();
    expect(screen.getByText('Не удалось отозвать сессию: Не удалось отозвать сессию')).toBeTruthy();
  });
});

// The App's state reaches the screen through an external store, as here.
let stored: SyncScreenProps;
const watchers = new Set<() => void>();
const watch = (l: () => void) => {
  watchers.add(l);
  return () => void watchers.delete(l);
};
const store = (patch: Partial<SyncScreenProps>) => {
  stored = { ...stored, ...patch };
  for (const l of watchers) l();
};
function StoredScreen() {
  return <SyncScreen {...useSyncExternalStore(watch, () => stored)} />;
}

describe('the status card', () => {
  it('names whose changes wait, counting them all, and tells of own changes the others refused', async () => {
    await show(
      props({
        provider: 'quorva-cloud',
        heldChanges: {
          waiting: 5,
          people: [
            { name: 'Борис', envelopes: 4, reason: 'clock-ahead', until: Date.UTC(2031, 0, 2, 9, 30) },
            { name: 'Анна', envelopes: 1, reason: 'behind', until: null },
          ],
        },
        refusedChanges: { changes: 1, reason: 'viewer', at: 1 },
        renewedWriter: { at: Date.UTC(2026, 0, 2, 9, 30), changes: 2 },
      }),
    );
    const held = screen.getByTestId('sync-held').textContent ?? '';
    expect(held).toContain('Ждут применения: 5 изменений из облака.');
    expect(held).toMatch(/Борис — 4 изменения: часы устройства спешат, применятся не раньше .*2031/);
    expect(held).toContain('Анна — 1 изменение: ждут изменений, на которых основаны.');
    const refused = screen.getByTestId('sync-refused').textContent ?? '';
    expect(refused).toContain('Другие участники не приняли ваши изменения: 1 изменение.');
    expect(refused).toContain('Причина: в этой книге у вас роль наблюдателя.');
    expect(screen.getByTestId('sync-renewed').textContent).toMatch(
      /^С .*2026.* это устройство пишет в облако под новым именем: под прежним писал другой участник\. Отправлены снова: 2 изменения\.$/,
    );
  });

  const NOW = Date.UTC(2026, 11, 18, 12);
  const DAY = 86_400_000;
  it.each([
    [
      'the owner, 3,000 days',
      true,
      3_000,
      /Ждать до .* слишком долго\. Вы владелец этой книги: нажмите «Вернуть книгу всем»/,
    ],
    ['a member, 3,000 days', false, 3_000, /Ждать до .* слишком долго\. Сообщите владельцу книги/],
    ['the owner, a day', true, 1, null],
  ])('names the way out of a wait too long to sit out (%s)', async (_, isFamilyOwner, days, line) => {
    await show(
      props({
        provider: 'quorva-cloud',
        bookId: 'b1',
        now: () => NOW,
        onRepublishBook: vi.fn(async () => undefined),
        books: [
          {
            id: 'b1',
            name: 'Дом',
            kind: 'personal',
            syncEnabled: true,
            syncState: 'active',
            lastSyncedCloudEmail: null,
            restoredFromSnapshotAt: null,
            isFamilyOwner,
            bootstrapping: false,
          },
        ],
        heldChanges: {
          waiting: 3,
          people: [{ name: 'Карина', envelopes: 3, reason: 'clock-ahead', until: NOW + days * DAY }],
        },
      }),
    );
    expect(screen.getByTestId('sync-held').textContent).toContain(
      'Карина — 3 изменения: часы устройства спешат',
    );
    if (line) expect(screen.getByTestId('sync-held-far').textContent).toMatch(line);
    else expect(screen.queryByTestId('sync-held-far')).toBeNull();
  });

  it('gives "Обновить сейчас" back when a pass ends as its progress ticks', async () => {
    // A refused book keeps its error on the card, so the end of a pass goes straight back to idle.
    stored = props({ provider: 'quorva-cloud', lastSyncAt: 1, lastSyncError: 'Облако не приняло книгу' });
    await act(async () => {
      render(
        <Suspense fallback={null}>
          <StoredScreen />
        </Suspense>,
      );
    });
    await screen.findByText('Обновить сейчас', {}, { timeout: 10000 });
    const button = () => document.querySelector<HTMLButtonElement>('[data-testid=sync-now]');
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      await act(async () => store({ syncing: true }));
      expect(button()).toBeNull();
      // The progress estimate's tick is still to be drawn when the pass's end arrives.
      await act(async () => {
        vi.advanceTimersByTime(200);
        store({ syncing: false });
      });
    } finally {
      vi.useRealTimers();
    }
    expect(button()?.textContent).toBe('Обновить сейчас');
    expect(button()?.disabled).toBe(false);
  });
});
