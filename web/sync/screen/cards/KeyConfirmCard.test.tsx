// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { KeyConfirmView, WaitingKeyRow } from '../key-confirm';
import { KeyConfirmCard, type KeyConfirmCardProps } from './KeyConfirmCard';

afterEach(cleanup);

const row = (over: Partial<WaitingKeyRow>): WaitingKeyRow => ({
  member: 'boris',
  name: 'Борис',
  key: 'k1',
  fingerprint: '0a1b-2c3d-4e5f-6071-8293-a4b5-c6d7-e8f9',
  confirmed: false,
  ...over,
});

async function show(view: KeyConfirmView | null, onConfirm?: KeyConfirmCardProps['onConfirm']) {
  await act(async () => {
    render(
      <Suspense fallback={null}>
        <div data-testid="host">
          <KeyConfirmCard view={view} onConfirm={onConfirm} humanize={(_e, a) => `Не удалось: ${a}`} />
        </div>
      </Suspense>,
    );
  });
}

describe('the card of keys that wait for the owner', () => {
  it('lists each waiting key with its member and fingerprint, and confirms the one clicked', async () => {
    let finish = () => {};
    const onConfirm = vi.fn((_r: WaitingKeyRow) => new Promise<void>((r) => (finish = r)));
    const boris = row({});
    const carina = row({
      member: 'carina',
      name: 'Карина',
      key: 'k2',
      fingerprint: 'ffff-0000-1111-2222-3333-4444-5555-6666',
    });
    const done = row({ member: 'dina', name: 'Дина', key: 'k3', confirmed: true });
    await show({ waiting: [boris, carina, done], own: null }, onConfirm);
    const rows = await screen.findAllByTestId('sync-key-row');
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringContaining('Борис'),
      expect.stringContaining('Карина'),
      expect.stringContaining('Подтверждён'),
    ]);
    expect(rows[1]?.textContent).toContain('ffff-0000-1111-2222-3333-4444-5555-6666');
    const buttons = screen.getAllByRole('button', { name: 'Подтвердить' });
    expect(buttons).toHaveLength(2);
    await act(async () => fireEvent.click(buttons[1] as HTMLElement));
    expect(onConfirm).toHaveBeenCalledWith(carina);
    // One confirmation at a time: a second click before the first went through does nothing.
    for (const b of screen.getAllByRole('button', { name: 'Подтвердить' }))
      expect(b).toHaveProperty('disabled', true);
    await act(async () => finish());
    expect(screen.getAllByRole('button', { name: 'Подтвердить' })[0]).toHaveProperty('disabled', false);
  });

  it('says why a confirmation failed', async () => {
    await show({ waiting: [row({})], own: null }, async () => {
      throw new Error('offline');
    });
    await act(async () => fireEvent.click(await screen.findByRole('button', { name: 'Подтвердить' })));
    expect(screen.getByText('Не удалось: Подтвердить')).toBeTruthy();
  });

  it('on a device whose key waits, says its changes wait and shows the fingerprint to compare', async () => {
    await show({ waiting: [], own: { fingerprint: '1234-5678-9abc-def0-1234-5678-9abc-def0' } });
    expect((await screen.findByTestId('sync-keys-own')).textContent).toContain(
      'ждёт подтверждения владельца',
    );
    expect(screen.getByTestId('sync-keys').textContent).toContain('1234-5678-9abc-def0-1234-5678-9abc-def0');
    // A new user learns where the key is confirmed, not only that it waits.
    expect(screen.getByTestId('sync-keys-own').textContent).toContain(
      'экране синхронизации устройства владельца',
    );
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('shows nothing where no key waits', async () => {
    await show({ waiting: [], own: null });
    await show(null);
    expect(screen.queryByTestId('sync-keys')).toBeNull();
  });
});
