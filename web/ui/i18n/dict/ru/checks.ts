import type { AreaDictionary } from '../../types';

// The operation drawers' checks and their planned-payment form.
export const ruChecks: AreaDictionary = {
  'tx-drawer.check.amountRequired': 'Введите сумму',
  'tx-drawer.check.amountInvalid': 'Невалидная сумма',
  'tx-drawer.check.amountZero': 'Сумма не может быть нулевой',
  'tx-drawer.check.dateFormat': 'Дата некорректна. Проверьте формат ДД.ММ.ГГГГ ЧЧ:ММ.',
  'tx-drawer.check.dateInvalid': 'Невалидная дата',
  'tx-drawer.check.accountRequired': 'Выберите счёт',
  'tx-drawer.check.accountArchived': 'Этот счёт в архиве. Выберите активный.',
  'tx-drawer.check.targetSame': 'Должен отличаться от счёта-источника',
  'tx-drawer.check.fxRequired': 'Укажите курс конвертации',
  'tx-drawer.check.fxPositive': 'Курс должен быть положительным числом',
  'tx-drawer.check.fxAmountZero': 'Сумма поступления не может быть нулевой',
  'tx-drawer.check.fxTargetRequired': 'Укажите сумму зачисления',
  'tx-drawer.check.fxTargetPositive': 'Сумма зачисления должна быть положительной',
  'tx-drawer.check.crossBookNoWrite': 'У вас нет права на запись в выбранную книгу',
  'tx-drawer.check.crossBookUnavailable': 'Перевод между книгами сейчас недоступен',
  'tx-drawer.check.transferUnavailable': 'Перевод сейчас недоступен',
};
