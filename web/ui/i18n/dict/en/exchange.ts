import type { AreaDictionary } from '../../types';

// The operations screen's column picker, then the exchange area's texts (export, reports,
// import), built in with the core: their dialogs open from more than one screen.
export const enExchange: AreaDictionary = {
  'operations.columns.title': 'Columns',
  'operations.columns.reset': 'Default',
  'operations.columns.handle': 'Drag the “{{header}}” column',
  'exchange.export.openFailed': 'Could not open the file: {{reason}}',
  // The report dialog.
  'exchange.report.subtitle': 'Report settings · Esc · Ctrl+↵',
  'exchange.report.previewFailed': 'Could not build the preview',
  'exchange.report.downloadFailed': 'Could not download the report',
  'exchange.report.period': 'Period',
  'exchange.report.from': 'from',
  'exchange.report.to': 'to',
  'exchange.report.format': 'Format',
  'exchange.report.groupBy': 'Grouping',
  'exchange.report.counterpartyRequired': 'Counterparty *',
  'exchange.report.counterpartyRequiredPlaceholder': 'Choose a counterparty…',
  'exchange.report.counterpartyOptional': 'Counterparty (optional)',
  'exchange.report.counterpartyAll': 'All counterparties',
  'exchange.report.fileName': 'File name',
  'exchange.report.fileNamePlaceholder': 'For example: P&L_Coffee-shop_2026',
  'exchange.report.cancel': 'Cancel',
  'exchange.report.preview': 'Preview',
  'exchange.report.preparing': 'Preparing',
  'exchange.report.empty': 'No data for the chosen period',
  'exchange.report.footer': 'Preview: the file may be formatted differently',
  'exchange.report.back': 'Back',
  'exchange.report.download': 'Download',
  'exchange.report.totals': 'Total',
  'exchange.report.preset.month': 'Month',
  'exchange.report.preset.quarter': 'Quarter',
  'exchange.report.preset.half': 'Half-year',
  'exchange.report.preset.year': 'Year',
  'exchange.report.preset.custom': 'Custom',
  'exchange.report.group.month': 'By month',
  'exchange.report.group.quarter': 'By quarter',
  'exchange.report.group.period': 'Total',
  'exchange.report.inn': 'INN {{inn}}',
  'exchange.report.error.counterparty': 'Choose a counterparty: a reconciliation statement needs one',
  'exchange.report.error.range': 'Enter a valid date range: “from” no later than “to”.',
  'exchange.report.error.fileName': 'A file name cannot be “.” or “..” and cannot contain “/”',
  'exchange.report.cut_one':
    'Showing the first 100 rows. Download the file to see all of it: {{n}} row in total.',
  'exchange.report.cut_other':
    'Showing the first 100 rows. Download the file to see all of it: {{n}} rows in total.',
  'exchange.report.regime.usn_income': 'USN 6%',
  'exchange.report.regime.usn_income_minus_expenses': 'USN 15%',
  'exchange.report.regime.npd': 'NPD',
  'exchange.report.regime.patent': 'Patent',
  'exchange.report.regime.osn': 'OSN',
  // The readers' and importers' reasons and refusals.
  'exchange.import.reason.dateOf': 'Date not recognised: “{{text}}”',
  'exchange.import.reason.amountOf': 'Amount not recognised: “{{text}}”',
  'exchange.import.reason.date': 'Date not recognised',
  'exchange.import.reason.amount': 'Amount not recognised',
  'exchange.import.reason.amountOrDate': 'Amount or date not recognised',
  'exchange.import.reason.fields': 'Not recognised: {{fields}}',
  'exchange.import.reason.zero': 'Zero amount: skipped',
  'exchange.import.reason.noAccount': 'No account given: skipped',
  'exchange.import.reason.noDefaultAccount': 'No account for the operation (no default and no column)',
  'exchange.import.reason.noTarget': 'No target account for the transfer',
  'exchange.import.reason.invalid': 'Invalid row',
  'exchange.import.reason.transferOneSide': 'A transfer without one of its accounts: skipped',
  'exchange.import.reason.transferNoAmount': 'A transfer without an amount or a date: skipped',
  'exchange.import.reason.selfTransfer': 'A transfer to the same account: ignored',
  'exchange.import.reason.transferCategory':
    'A transfer where “{{name}}” is a category, not an account: skipped',
  'exchange.import.reason.transferNote': 'transfer (made separately)',
  'exchange.import.reason.pairedLeg': 'the other side of a transfer (made from the first)',
  'exchange.import.reason.currencyMismatch':
    'The row’s currency “{{row}}” differs from the account’s “{{account}}”',
  'exchange.import.reason.unknownCurrency': 'Unknown currency “{{code}}”',
  'exchange.import.reason.qifNoAmount': 'A QIF record without an amount: skipped',
  'exchange.import.reason.qifNoDate': 'A QIF record without a date: skipped',
  'exchange.import.reason.qifOutsideBlock': 'A QIF record outside an !Account block: skipped',
  'exchange.import.reason.qifInvestment': 'An investment account’s operation (!Type:Invst): not imported',
  'exchange.import.reason.alzexDebt': 'Alzex debts are not imported; enter them by hand',
  'exchange.import.reason.alzexScheduled': 'Alzex scheduled operations are not imported',
  'exchange.import.reason.unreadable': 'Could not read the {{kind}} “{{file}}”: {{cause}}',
  'exchange.import.reason.csvTooManyColumns':
    'The CSV has more than 16,384 columns: this does not look like a table of operations. Check that it is an export of operations.',
  'exchange.import.reason.jsonTooDeep': 'The JSON is nested deeper than 64 levels',
  'exchange.import.reason.jsonTooManyKeys':
    'The JSON has more than 1,000 different keys: this does not look like a table of operations',
  'exchange.import.reason.xlsxUnreadable': 'Could not read the Excel file: {{cause}}',
  'exchange.import.reason.notExport':
    'This does not look like a {{program}} export: “{{file}}” has no columns {{columns}}.',
  'exchange.import.reason.kind.onemoneyCsv': '1Money CSV',
  'exchange.import.reason.kind.onemoneyXlsx': '1Money XLSX',
  'exchange.import.reason.kind.elbaXlsx': 'Elba XLSX',
  'exchange.import.reason.kind.templateCsv': 'CSV template',
  'exchange.import.reason.kind.templateXlsx': 'XLSX template',
  'exchange.import.reason.kind.zenmoneyCsv': 'ZenMoney CSV',
  'exchange.import.reason.kind.alzexCsv': 'Alzex Finance CSV',
  'exchange.import.reason.kind.coinkeeperCsv': 'CoinKeeper CSV',
  'exchange.import.reason.field.date': 'date',
  'exchange.import.reason.field.amount': 'amount',
  'exchange.import.reason.field.account': 'account',
  'exchange.import.reason.tags':
    '{{program}} tags went into the descriptions (`#tag`). If you need them, create the tags in quorva and set them on the operations.',
  'exchange.import.reason.qifNoAccount':
    'The file has no !Account block: operations without an account went to “{{name}}”.',
  'exchange.import.reason.qifSplitRest':
    'Some split operations’ parts do not add up to their total: the difference is written as one more operation with the record’s category.',
  'exchange.import.reason.qifInvestmentWarning':
    'Investment accounts’ operations (!Type:Invst: buys, sells, dividends) are not imported: their amounts without prices and quantities would distort the balances. Enter them by hand.',
  'exchange.import.reason.qifDateDayFirst':
    'A QIF record dated “{{date}}”, a date that does not exist in the day/month/year order of the file’s other dates: skipped',
  'exchange.import.reason.qifDateMonthFirst':
    'A QIF record dated “{{date}}”, a date that does not exist in the month/day/year order of the file’s other dates: skipped',
  'exchange.import.reason.selfTransferWarning':
    'Transfers to the same account (one account on both sides) were found and skipped.',
  'exchange.import.reason.multiCurrency':
    'The account “{{name}}” holds several currencies ({{codes}}). In quorva it becomes one account per currency.',
  'exchange.import.reason.multiCurrencyCount':
    'Accounts with several currencies: {{n}}. Each currency becomes an account of its own in quorva.',
  'exchange.import.reason.exchange':
    'Currency exchanges found: {{n}}. Each comes as a pair of transfer rows: check the rate before you confirm.',
  'exchange.import.reason.alzexDebtWarning':
    'Debt operations skipped: {{n}}. quorva does not take Alzex debts yet: enter them by hand.',
  'exchange.import.reason.alzexScheduledWarning':
    'Scheduled operations skipped: {{n}}. quorva does not take Alzex scheduled operations yet: set them up by hand.',
  'exchange.import.reason.zenDebtWarning':
    'Debt operations skipped: {{n}}. ZenMoney debts are not imported into quorva: enter them by hand.',
  'exchange.import.reason.zenDebt': 'ZenMoney debts are not imported; enter them by hand',
};
