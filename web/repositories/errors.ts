// Errors of the repositories: the class name as `name`, a Russian message, the offending value.

export class BookNotFoundError extends Error {
  override name = 'BookNotFoundError';
  constructor(readonly id: string) {
    super(`Книга ${id} не найдена.`);
  }
}

export class BookNotArchivedError extends Error {
  override name = 'BookNotArchivedError';
  constructor(readonly id: string) {
    super(`Книгу ${id} нельзя удалить: она не в архиве. Сначала архивируйте её.`);
  }
}

export type PassportField = 'inn' | 'ogrn' | 'kpp' | 'bank_bik' | 'bank_account' | 'tax_regime';

export class BusinessPassportValidationError extends Error {
  override name = 'BusinessPassportValidationError';
  constructor(
    readonly field: PassportField,
    message: string,
  ) {
    super(message);
  }
}

export class AccountNotFoundError extends Error {
  override name = 'AccountNotFoundError';
  constructor(readonly id: string) {
    super(`Счёт ${id} не найден.`);
  }
}

export class CategoryNotFoundError extends Error {
  override name = 'CategoryNotFoundError';
  constructor(readonly id: string) {
    super(`Категория ${id} не найдена.`);
  }
}

export class CategoryReassignRequiredError extends Error {
  override name = 'CategoryReassignRequiredError';
  constructor() {
    super('Для удаления категории нужно выбрать другую категорию, в которую будут перенесены операции.');
  }
}

export class CategoryReassignTargetNotFoundError extends Error {
  override name = 'CategoryReassignTargetNotFoundError';
  constructor(readonly id: string) {
    super(`Целевая категория ${id} не найдена или удалена — выберите другую.`);
  }
}

export class CategoryReassignKindMismatchError extends Error {
  override name = 'CategoryReassignKindMismatchError';
  constructor(
    readonly sourceKind: string,
    readonly targetKind: string,
  ) {
    super(`Целевая категория должна иметь тот же тип, что и удаляемая (${sourceKind} ≠ ${targetKind}).`);
  }
}

export class CounterpartyNotFoundError extends Error {
  override name = 'CounterpartyNotFoundError';
  constructor(readonly id: string) {
    super(`Контрагент ${id} не найден.`);
  }
}

export class InvalidCounterpartyIconError extends Error {
  override name = 'InvalidCounterpartyIconError';
  constructor(readonly value: unknown) {
    super(`Неизвестная иконка контрагента "${String(value)}". Используйте ключи из COUNTERPARTY_ICON_PATHS.`);
  }
}

export class InvalidCounterpartyColorError extends Error {
  override name = 'InvalidCounterpartyColorError';
  constructor(readonly value: unknown) {
    super(`Неизвестный цвет "${String(value)}". Используйте id из COLOR_PAIRS.`);
  }
}

export class CounterpartyReassignTargetNotFoundError extends Error {
  override name = 'CounterpartyReassignTargetNotFoundError';
  constructor(readonly id: string) {
    super(`Целевой контрагент ${id} не найден или удалён — выберите другого или «Без контрагента».`);
  }
}

/** An amount that is not a whole number of minor units (kopecks, cents). */
export class InvalidAmountError extends Error {
  override name = 'InvalidAmountError';
  constructor(
    readonly field: string,
    readonly value: unknown,
  ) {
    super(`Сумма должна быть целым числом копеек, получено: ${String(value)}`);
  }
}
