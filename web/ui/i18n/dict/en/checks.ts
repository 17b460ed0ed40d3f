import type { AreaDictionary } from '../../types';

// The operation drawers' checks and their planned-payment form.
export const enChecks: AreaDictionary = {
  'tx-drawer.check.amountRequired': 'Enter an amount',
  'tx-drawer.check.amountInvalid': 'Invalid amount',
  'tx-drawer.check.amountZero': 'The amount cannot be zero',
  'tx-drawer.check.dateFormat': 'The date is not valid. Check the format DD.MM.YYYY HH:MM.',
  'tx-drawer.check.dateInvalid': 'Invalid date',
  'tx-drawer.check.accountRequired': 'Choose an account',
  'tx-drawer.check.accountArchived': 'This account is archived. Choose an active one.',
  'tx-drawer.check.targetSame': 'Must differ from the source account',
  'tx-drawer.check.fxRequired': 'Enter the conversion rate',
  'tx-drawer.check.fxPositive': 'The rate must be a positive number',
  'tx-drawer.check.fxAmountZero': 'The amount received cannot be zero',
  'tx-drawer.check.fxTargetRequired': 'Enter the amount credited',
  'tx-drawer.check.fxTargetPositive': 'The amount credited must be positive',
  'tx-drawer.check.crossBookNoWrite': 'You have no right to write to the chosen book',
  'tx-drawer.check.crossBookUnavailable': 'A transfer between books is not available now',
  'tx-drawer.check.transferUnavailable': 'A transfer is not available now',
};
