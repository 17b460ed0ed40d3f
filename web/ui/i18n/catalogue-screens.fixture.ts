// The key catalogue of the screens' own texts, in the form of ./catalogue.fixture.ts.

export const SCREENS_CATALOGUE: Readonly<
  Record<string, { russianKeys: number; groups: readonly (readonly [string, string])[] }>
> = {
  core: {
    russianKeys: 703,
    groups: [
      ['operations.columns.', 'title, reset, handle'],
      ['exchange.export.', 'openFailed'],
      [
        'exchange.report.',
        'subtitle, previewFailed, downloadFailed, period, from, to, format, groupBy, counterpartyRequired, counterpartyRequiredPlaceholder, counterpartyOptional, counterpartyAll, fileName, fileNamePlaceholder, cancel, preview, preparing, empty, footer, back, download, totals, inn, cut (plural)',
      ],
      ['exchange.report.preset.', 'month, quarter, half, year, custom'],
      ['exchange.report.group.', 'month, quarter, period'],
      ['exchange.report.regime.', 'usn_income, usn_income_minus_expenses, npd, patent, osn'],
      ['exchange.report.error.', 'counterparty, range, fileName'],
      ['exchange.import.reason.field.', 'date, amount, account'],
      [
        'exchange.import.reason.kind.',
        'onemoneyCsv, onemoneyXlsx, elbaXlsx, templateCsv, templateXlsx, zenmoneyCsv, alzexCsv, coinkeeperCsv',
      ],
      [
        'exchange.import.reason.',
        'tags, qifNoAccount, qifSplitRest, qifInvestmentWarning, qifDateDayFirst, qifDateMonthFirst, selfTransferWarning, multiCurrency, multiCurrencyCount, exchange, alzexDebtWarning, alzexScheduledWarning, zenDebtWarning, zenDebt',
      ],
      [
        'exchange.import.reason.',
        'dateOf, amountOf, date, amount, amountOrDate, fields, zero, noAccount, noDefaultAccount, noTarget, invalid, transferOneSide, transferNoAmount, selfTransfer, transferCategory, transferNote, pairedLeg, currencyMismatch, unknownCurrency, qifNoAmount, qifNoDate, qifOutsideBlock, qifInvestment, alzexDebt, alzexScheduled, csvTooManyColumns, jsonTooDeep, jsonTooManyKeys, xlsxUnreadable, unreadable, notExport',
      ],
      [
        'screen.categories.',
        'title, search, add, addAria, kind.expense, kind.income, kind.transfer, plural.expense, plural.income, plural.transfer, lowerPlural.expense, lowerPlural.income, lowerPlural.transfer, monthTotal.expense, monthTotal.income, monthTotal.transfer, notFound, none, allTime, emptySearch, empty, colName, colCount, colSum, colShare, ops, count (plural), subs (plural)',
      ],
      [
        'screen.accounts.',
        'title, totalSuffix, newAccount, hero, perMonth, trendTitle, period6m, periodYear, periodAll, balance, empty, actions, archivedTitle, archivedNone, archivedEmpty, colName, colClosed, colBalance, openArchived',
      ],
      [
        'screen.account.',
        'back, backLabel, accounts, newOp, opened, search, balance, noMoves, monthNet, incomeKpi, expenseKpi, count, loadingFlow, loadingOps, tabOps, tabAnalytics',
      ],
      [
        'accountDrawer.',
        'titleNew, titleEdit, name, namePlaceholder, kind, currency, virtualTitle, virtualBody, rate, ratePlaceholder, rateHint, initial, initialHint, color, errName, errInitial, errInitialOther, errRateEmpty, errRate, rateNeeded, unarchive, unarchiveBusy, archive, archiveBusy, create, save',
      ],
      ['accountDrawer.currencyName.', 'RUB, USD, EUR, CNY'],
      ['picker.account.', 'placeholder, clear, search, searchAria, empty, archived, popover'],
      [
        'categoryDrawer.',
        'titleNew, titleEdit, kindLocked, name, namePlaceholder, parent, parentNone, color, colorInherited, icon, nameRequired, create, save, creating, saving, delete, deleting, subsFirst, subName, noOther, moveTo, movePlaceholder, moveAndDelete, moving, subOf',
      ],
      ['categoryDrawer.kind.', 'expense, income, transfer'],
      [
        'export.',
        'title, format, cancel, export, saving, done, file, close, open, failed, retry, saved (plural), willExport (plural)',
      ],
      [
        'import.wizard.',
        'closeTitle, closeBody, closeStay, closeNow, sourceTitle, sourceLead, lastSource, cancel, back, pickTitle, pickLead.0, pickLead.2, pickNotes.csv.0, pickNotes.csv.4, pickNotes.xlsx, pickNotes.json.0, pickNotes.json.2, pickNotes.json.4, pickNotes.date.0, pickNotes.date.or, pickNotes.date.4, pickNotes.date.6, pickNotes.date.8, pickNotes.amount.0, pickNotes.amount.4, pickNotes.undo, pickButton, reading, mapTitle, detected, usePreset, continueManually, defaultAccount, fileLine, rows (plural), colColumn, colSample, colTarget, unnamedColumn, previewNext, previewDisabledHint, errNoAccount, errNoDate, errNoAmount, previewTitle, previewCount (plural), previewDefault, previewNoDefault, previewTransfers (plural), willBeSkipped (plural), colDate, colAmount, colAccount, colTarget2, colDescription, colCounterparty, colCategory, previewMore (plural), importN, parserTitle, parserFile (plural), skipReasonsTitle, skipReason, skipNoReason, readingProgress, readingCancel, parserAccounts, parserCategories, openAsGeneric, running, actionReadFile, actionParser, dateOrderQuestion, dateOrderDayFirst, dateOrderMonthFirst, dateOrderHint, headerLine',
      ],
      [
        'import.run.',
        'stage.backup.label, stage.backup.sublabel, stage.analyze.label, stage.analyze.sublabel, stage.entities.label, stage.entities.sublabel, stage.tx.label, stage.tx.rows, stage.tx.ops, stage.tx.rowsOf, stage.done.label, stage.done.sublabel, generic, operations (plural), ofOperations (plural), ofRows (plural), transfers (plural), createdAccounts (plural), skip.parseError, skip.noDate, skip.noAmount, skip.zeroAmount, skip.noAccount, skip.noTarget, skip.transferFailed, skipped, parser, created.accounts, created.categories, created.counterparties, created, transfersFailed',
      ],
      [
        'screen.books.',
        'wizard.wizardTitle, wizard.wizardClose, wizard.typeTitle, wizard.typeSubtitle, wizard.acceptLink, wizard.nextLabel, wizard.backLabel, wizard.nameLabel, wizard.currencyLabel, wizard.currencyChange, wizard.regimeLabel, wizard.regimeHint, wizard.keeperLabel, wizard.createLabel, wizard.createBusy, wizard.createAction, wizard.inviteTitle, wizard.inviteSubtitle, wizard.inviteCodeLabel, wizard.inviteCodeHint, wizard.inviteNameLabel, wizard.inviteNamePlaceholder, wizard.inviteNameHint, wizard.joinLabel, wizard.joinBusy, wizard.joinAction, wizard.noCloudTitle, wizard.noCloudText, wizard.openSyncLabel, wizard.details.business, wizard.details.personal, wizard.keeper.solo.title, wizard.keeper.solo.detail, wizard.keeper.family.title, wizard.keeper.family.detail, type.personal.title, type.personal.short, type.personal.bullet.0, type.personal.bullet.1, type.personal.bullet.2, type.personal.namePlaceholder, type.business.title, type.business.short, type.business.bullet.0, type.business.bullet.1, type.business.bullet.2, type.business.namePlaceholder, currency.RUB, currency.USD, currency.EUR, currency.CNY, regime.usn6.title, regime.usn6.detail, regime.usn15.title, regime.usn15.detail, regime.npd.title, regime.npd.detail, regime.patent.title, regime.patent.detail, regime.osn.title, regime.osn.detail, nameEmpty, list.booksTitle, list.booksSubtitle, list.addBookTitle, list.addBookHint, list.archivedTitle, list.archivedEmpty, list.unarchiveLabel, list.currentBadge, list.loadingBook, list.cardAccounts, list.cardOperations, list.cardKind, list.openLabel, list.currentLabel, list.alreadyOpenTip, list.bookSettingsLabel, list.col.book, list.col.kind, list.col.archived',
      ],
      ['common.action.', 'operation'],
      ['shell.sync.', 'notConnected, syncing, errorPrefix, lastSyncPrefix, clickAgain, connectedIdle, other'],
      ['common.donut.', 'other, noCategory'],
      [
        'picker.date.',
        'placeholder, dateTimePlaceholder, openCalendar, datePopover, dateTimePopover, monthPopover, prevMonth, nextMonth, prevYear, nextYear, today, now, clear, done, time, hours, minutes, monthPlaceholder, thisMonth, preset.morning, preset.day, preset.evening',
      ],
      ['kit.drawer.', 'hint, cancel, save'],
      ['kit.busy.', 'save, create, delete'],
      ['kit.', 'delete, delete.confirm'],
      ['kit.recent.', 'transferFrom, transferTo'],
      ['kit.chart.', 'sum, share, income, expense, transfers, net, counterparties (plural)'],
      ['kit.search.', 'placeholder, clear'],
      ['kit.stepper.', 'minus, plus'],
      ['kit.select.', 'placeholder, empty'],
      ['kit.theme.', 'switch'],
      ['kit.', 'loading'],
      [
        'kit.loading.',
        'screen, stage.open, stage.open.sub, stage.book, stage.book.sub, stage.tx, stage.tx.sub, stage.done, stage.done.sub',
      ],
      [
        'kit.quickCategory.',
        'title, subtitle, name, placeholderIncome, placeholderOther, color, icon, duplicateBefore, duplicateAfter, pickExisting, nameRequired, createFailed, cancel, create',
      ],
      [
        'import.source.',
        'zenmoney.title, zenmoney.subtitle, coinkeeper.title, coinkeeper.subtitle, onemoney.title, onemoney.subtitle, elba.title, elba.subtitle, alzex.title, alzex.subtitle, spreadsheet-template.title, spreadsheet-template.subtitle, generic.title, generic.subtitle',
      ],
      [
        'tax.calendar.',
        'usn, usnYear, npd, breakdown, status.paid, status.unpaid, status.due, status.future, status.none, status.carried, pending',
      ],
      ['bizAnalytics.obs.', 'concentration, marginUp, marginDown, cycleShorter, cycleLonger'],
      ['bizAnalytics.', 'pp, yearOf, last7, last30, quarterOf, weekOf, allTime'],
      ['bizAnalytics.sub.', 'empty, firstMonth, months (plural)'],
      ['bizAnalytics.short.', 'quarter, year, week, today, 7d, 30d'],
      [
        'bizAnalytics.period.',
        'title, period, week, month, quarter, year, weekNumber, cancel, apply, quarterOf, weekOf',
      ],
      [
        'plannedDrawer.',
        'titleNew, titleEdit, expense, income, hintExpense, hintIncome, hintEmpty, category, noCategory, counterparty, counterpartyPlaceholder, account, accountPlaceholder, expected, title, titlePlaceholder, repeat, once, monthly, until, seriesNotice, cancel, save, saving, remove, removeConfirm, removing, errAmountRequired, errAmountInvalid, errAmountZero, errAccount, errCounterparty, errDate, errMonth, errEmpty, errTooLong, dialogSave, dialogDelete, dialogText, single, future, series, partlyClosed, belowClosed, seriesCount (plural)',
      ],
      [
        'picker.category.',
        'placeholder, clear, search, searchAria, popover, emptyTree, subEyebrow, pickAll, pickedAll, create',
      ],
      ['picker.', 'notFound'],
      ['picker.period.', 'all, today, 7d, 30d, week, quarter, customMenu, customTrigger'],
      ['picker.period.custom.', 'title, from, to, invalid, cancel, apply, days (plural)'],
      ['picker.period.preset.', 'last90, prevMonth, prevQuarter, ytd'],
    ],
  },
  summary: {
    russianKeys: 273,
    groups: [
      ['business.regime.', 'npd, usn_income, usn_income_minus_expenses, patent, osn'],
      [
        'business.receivables.',
        'title, plan, counterparties (plural), empty, noOverdue, overdue, emptyTitle, emptyBody, owedToMe, iOwe, expected (plural), noDebts, onTime, noneFiltered, none, netTotal, netMine, netTheirs, closeHint, net, netEven, netMineCap, netTheirsCap, kind.all, kind.income, kind.expense, reset, noFilters, allCounterparties, kind, overdueOnly, collapse, expand, col.counterparty, col.owesMe, col.iOwe, col.net, col.due, overdueDays, due, noDue, closeAll, edit, overdueEntry, series, monthly, closeOne',
      ],
      [
        'business.taxes.',
        'title, noRegime, quarter, osn.title, osn.body, vat.title, vat.body, patent.title, patent.body, year, forYear, forQuarter, line.income, line.rate, line.tax, line.expense, line.base, line.quarterIncome, line.quarterExpense, line.ytdIncome, line.minimum, line.earlier, line.payable, line.carriedIn, line.carriedOut, line.ytdBase, line.baseFull, line.ytdTax, line.taxRate, line.applied, due, hero.usn, calendar, contributions, halfCap, overpayment, advancesReduction, npd.income, npd.individuals, npd.companies, npd.deduction, npd.deductionNote, waiting, npd.hero, npd.due, npd.calendar, picker.npd.label, picker.npd.hint, picker.usn_income.label, picker.usn_income.hint, picker.usn_income_minus_expenses.label, picker.usn_income_minus_expenses.hint, picker.patent.label, picker.patent.hint, picker.osn.label, picker.osn.hint, picker.appears.payable.title, picker.appears.payable.text, picker.appears.breakdown.title, picker.appears.breakdown.text, picker.appears.calendar.title, picker.appears.calendar.text, picker.appears.alert.title, picker.appears.alert.text, picker.passport.title, picker.passport.cta, picker.passport.body, picker.appears.heading, picker.heading, picker.apply',
      ],
      [
        'business.reports.',
        'entry.kudir-usn6.title, entry.kudir-usn6.description, entry.kudir-usn6.bullet.0, entry.kudir-usn6.bullet.1, entry.kudir-usn6.bullet.2, entry.kudir-usn15.title, entry.kudir-usn15.description, entry.kudir-usn15.bullet.0, entry.kudir-usn15.bullet.1, entry.kudir-usn15.bullet.2, entry.npd-registry.title, entry.npd-registry.description, entry.npd-registry.bullet.0, entry.npd-registry.bullet.1, entry.npd-registry.bullet.2, entry.pnl.title, entry.pnl.description, entry.pnl.bullet.0, entry.pnl.bullet.1, entry.pnl.bullet.2, entry.cashflow.title, entry.cashflow.description, entry.cashflow.bullet.0, entry.cashflow.bullet.1, entry.cashflow.bullet.2, entry.counterparties.title, entry.counterparties.description, entry.counterparties.bullet.0, entry.counterparties.bullet.1, entry.counterparties.bullet.2, entry.reconciliation.title, entry.reconciliation.description, entry.reconciliation.bullet.0, entry.reconciliation.bullet.1, entry.reconciliation.bullet.2, entry.transactions-extended.title, entry.transactions-extended.description, entry.transactions-extended.bullet.0, entry.transactions-extended.bullet.1, entry.transactions-extended.bullet.2, title, subtitle, contains, notApplicable, noRegimeTitle, noRegimeText, setRegime, mobileCaption, mobileNote, period, format, group.compliance.title, group.compliance.description, group.management.title, group.management.description, group.documents.title, group.documents.description, period.this-month, period.quarter, period.year, openCard',
      ],
      [
        'business.analytics.',
        'period.month, period.quarter, period.year, title, period, empty.title, empty.body, pnlByMonth, expenseStructure, clientConcentration, paymentCycle, addFirst, needSome, needMonths (plural), firstMonth.title, firstMonth.body, profit, margin, days, revenueConcentration, firstMonth.concentration, taxByQuarter, comparisonsLater, risk.high, risk.medium, risk.low, vsPrevious, marginShort, pp, concentrationShort, topClients (plural), noData, daysSuffix, observations, pnlSub, months (plural), dayCount (plural), pnlByDay, income, expense, best, bestProfit, worst, belowAverage, whoPays, risk, oneClient, oneClientNote, whereGoes, expenseLower, clientCycle, clientCycleSub, average, median, medianWord, invoices, share, daysToPay, axisX, lateInvoices (plural), lateNote, taxNote.usn6, taxNote.usn15, taxNote.other, taxTotal, tax, effectiveRate, otherClients, otherExpense',
      ],
    ],
  },
  transaction: {
    russianKeys: 16,
    groups: [
      [
        'tx-drawer.check.',
        'amountRequired, amountInvalid, amountZero, dateFormat, dateInvalid, accountRequired, accountArchived, targetSame, fxRequired, fxPositive, fxAmountZero, fxTargetRequired, fxTargetPositive, crossBookNoWrite, crossBookUnavailable, transferUnavailable',
      ],
    ],
  },
};
