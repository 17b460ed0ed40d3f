// Column names several importers read alike. An importer matches the first alias its file has,
// so a list is shared only where the importers take its names in the same order.

export const TIME = ['time', 'время'] as const;
export const KIND = ['type', 'тип', 'операция', 'kind'] as const;
export const CATEGORY = ['category', 'categoryname', 'категория', 'подкатегория'] as const;
export const CURRENCY = ['currency', 'валюта', 'currencycode'] as const;
export const TAGS = ['tag', 'tags', 'тег', 'теги', 'метки', 'labels'] as const;
export const PAYEE = ['payee', 'контрагент', 'получатель', 'плательщик'] as const;

/** The account a row leaves. */
export const FROM_ACCOUNT = [
  'account',
  'accountname',
  'счет',
  'счёт',
  'счетсписания',
  'счёт списания',
  'fromaccount',
] as const;

/** The account a transfer reaches, as far as the importers that read it agree. */
export const TO_ACCOUNT = [
  'accountto',
  'accounttoname',
  'targetaccount',
  'счетзачисления',
  'счёт зачисления',
] as const;
