// What every part of the operations handlers shares: the host they need, their texts and
// phrases, and the small reads of the state they all make.

import type { AccountRow } from '@repositories/rows';
import { humanizeError } from '@ui/humanize';
import type { AppOverlay, AppStore } from '../../state';
import type { ActionHost } from '../convention';

export const OPERATION_TEXTS = {
  accountMissing: 'Счёт не найден',
  storeNotReady: 'store not ready',
  noWriteTarget: 'У вас нет права на запись в выбранную книгу',
  transferWithoutLink:
    'Этот перевод создан без парной ссылки (вероятно, импорт). Откройте drawer в режиме просмотра — редактирование как перевод недоступно.',
  transferPairMissing:
    'Парная сторона перевода не найдена в БД (возможно, повреждение данных). Откройте drawer в режиме просмотра.',
  plannedMissing: 'Плановая оплата не найдена.',
  plannedClosed: 'Эта плановая уже закрыта или удалена.',
  attachTooLarge: (limitMb: number) =>
    `Суммарный размер вложений превышает ${limitMb} МБ — выберите меньше файлов.`,
  pickTitle: 'Прикрепить файлы',
} as const;

export const PHRASES = {
  submit: 'сохранить операцию',
  update: 'обновить операцию',
  delete: 'удалить операцию',
  transfer: 'создать перевод',
  transferEdit: 'обновить перевод',
  crossBook: 'создать перевод между книгами',
  crossBookEdit: 'обновить перевод между книгами',
  seriesUpdate: 'изменить серию повторов',
  seriesDelete: 'удалить серию повторов',
  skip: 'пропустить повтор',
  stop: 'остановить повторение',
  openTransfer: 'загрузить перевод',
  plannedSave: 'сохранить ожидаемый платёж',
  plannedUpdate: 'обновить ожидаемый платёж',
  plannedDelete: 'удалить ожидаемый платёж',
  plannedOpen: 'открыть плановую оплату',
  closeAll: 'закрыть плановые оплаты',
  closeOne: 'закрыть плановую оплату',
  reorder: 'переместить счёт',
  attach: 'прикрепить файл',
  detach: 'удалить вложение',
  preview: 'открыть вложение',
} as const;

/** What these handlers need of the root beyond the convention. */
export interface OperationsHost extends ActionHost {
  readonly state: AppStore;
  openOverlay(overlay: AppOverlay): void;
}

export function accountOf(host: OperationsHost, id: string): AccountRow {
  const a = host.state.get().accounts.find((x) => x.id === id);
  if (!a) throw new Error(OPERATION_TEXTS.accountMissing);
  return a;
}

/** The account's currency as the state holds it; none (the repository reads it) when unknown. */
export function currencyOf(host: OperationsHost, accountId: string): { currency?: string } {
  const a = host.state.get().accounts.find((x) => x.id === accountId);
  return a ? { currency: a.currency } : {};
}

export const orNull = (text: string | undefined | null) => {
  const v = (text ?? '').trim();
  return v === '' ? null : v;
};

export function rememberTime(host: OperationsHost, at: number) {
  host.state.set({ lastOccurredAt: at });
}

/** The failure banner of the handlers outside the convention (opening, attachments). */
export const bannerOn = (host: OperationsHost) => (error: unknown, phrase: string) => {
  const text = humanizeError(error, { action: phrase });
  if (text) host.showBanner(text, 'warning');
  console.error(`[quorva] failed to ${phrase}`, error);
};
