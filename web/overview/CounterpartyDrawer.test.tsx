// @vitest-environment happy-dom

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { CounterpartyDrawer } from './TreeDrawers';

beforeAll(() => loadNamespace('ru', 'counterparty'));
afterEach(cleanup);

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const noteOf = (label: string) => field(label).closest('.field')?.textContent ?? '';
/** A new counterparty's drawer with the requisites shown; answers what its save calls. */
function openNew() {
  const onSubmit = vi.fn(async () => {});
  render(
    <CounterpartyDrawer
      mode={{ kind: 'new' }}
      counterparties={[]}
      onSubmit={onSubmit}
      onCancel={vi.fn()}
      showInn
    />,
  );
  return onSubmit;
}

describe('CounterpartyDrawer requisites', () => {
  it('refuses a company without a KPP, or with a short OGRN, the text beside the field, then saves', async () => {
    const onSubmit = openNew();
    fireEvent.change(field('Название'), { target: { value: 'Ромашка' } });
    fireEvent.change(field('ИНН'), { target: { value: '7707083893' } });
    fireEvent.change(field('ОГРН/ОГРНИП'), { target: { value: '123' } });
    const save = () => act(async () => fireEvent.click(screen.getByTestId('counterparty-save')));
    await save();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(field('КПП').getAttribute('aria-invalid')).toBe('true');
    expect(noteOf('КПП')).toContain('для ООО · обязательно');
    expect(noteOf('ОГРН/ОГРНИП')).toContain('Невалидный ОГРН/ОГРНИП');
    fireEvent.change(field('КПП'), { target: { value: '773601001' } });
    fireEvent.change(field('ОГРН/ОГРНИП'), { target: { value: '1027700132195' } });
    await save();
    expect(onSubmit).toHaveBeenCalledWith(
      expect.objectContaining({ inn: '7707083893', ogrn: '1027700132195', kpp: '773601001' }),
    );
  });

  it('saves a sole proprietor without a KPP', async () => {
    const onSubmit = openNew();
    fireEvent.change(field('Название'), { target: { value: 'ИП Иванов' } });
    fireEvent.change(field('ИНН'), { target: { value: '500100732259' } });
    await act(async () => fireEvent.click(screen.getByTestId('counterparty-save')));
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ inn: '500100732259', kpp: null }));
  });
});
