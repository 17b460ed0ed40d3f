// The book's choosers: icon and colour pickers, and the account, category and counterparty pickers
// with search and nested sub-columns. They take the lists as the repositories return them and report
// the chosen id ("" for none). Names are rendered as text, never as markup.
export { ACCOUNT_SELECT_KEYS, AccountSelect, type AccountSelectProps } from './account-select';
export { CATEGORY_SELECT_KEYS, CategorySelect, type CategorySelectProps } from './category-select';
export { ColorPicker } from './color-picker';
export { CounterpartySelect, type CounterpartySelectProps } from './counterparty-select';
export { Highlight, notFoundText } from './highlight';
export { CategoryIconPicker, CounterpartyIconPicker, type IconPickerProps } from './icon-picker';
export type { PickerAccount, PickerCategory, PickerCounterparty } from './rows';
