// The key catalogue of the dictionaries, written the way it is agreed: per area, a key prefix and its
// items, "(plural)" marking a plural base. The dictionary tests expand it and hold the files to it.

export const CATALOGUE: Readonly<
  Record<string, { russianKeys: number; groups: readonly (readonly [string, string])[] }>
> = {
  core: {
    russianKeys: 341,
    groups: [
      // The shell's actions.
      [
        'actions.egrul.',
        'found, liquidated, reorganizing, check, notFound, invalidInn, unavailable, auth, rateLimited, network, registry, unknown',
      ],
      [
        'actions.',
        'accept-session-gone, accept.connect.label, accept.connect.sub, accept.fetch.label, accept.fetch.sub, accept.ready.label, accept.ready.sub, already-member, book-no-longer-synced, cloud-not-connected, cloud-required, first-sync-failed, last-active-book, leave-unsent, login-as-owner, login-as-owner.other, only-open-book, passport-business-only, session-gone, open-link-failed, plan-not-found, plan-gone, category-deleted.moved (plural), counterparty-deleted.moved (plural), counterparty-deleted.moved-to-none (plural), category-deleted, counterparty-deleted',
      ],
      [
        'actions.phrase.',
        'accept-invite, apply-regime, archive-book, assign-owner, create-invite, delete-book, leave-book, load-members, open-book, remove-member, rename-member, republish-book, take-book-back, toggle-book-sync, unarchive-book, update-book, close-planned-all, close-planned, open-planned, apply-tax-regime, create-account, update-account, archive-account, unarchive-account, move-account, save-budget, delete-budget, save-cashback, delete-cashback, save-category, delete-category, save-counterparty, delete-counterparty, create-category, create-counterparty',
      ],
      ['brand.', 'name'],
      [
        'nav.',
        'dashboard, operations, accounts, categories, counterparties, budgets, receivables, taxes, analytics, reports, cashback, sync, settings, books',
      ],
      ['nav.aria.', 'sections'],
      ['menu.unit.', 'accounts (plural), budgets (plural)'],
      ['auth.social.', 'or, yandex, google, vk'],
      ['auth.passwordStrength.', 'enter, weak, ok, good, excellent'],
      ['common.', 'close, chars'],
      ['common.money.', 'otherCurrencies'],
      ['import.draft.', 'currencyMismatch'],
      ['accountDrawer.creditLimit.', 'label, placeholder, hint, errorPositive, errorParse'],
      ['accountDrawer.archive.', 'title, body'],
      ['closeGuard.', 'title, body, stay, close'],
      ['accountCard.creditUtilization.', 'text, detail, over'],
      ['accountKind.', 'cash, card, bank, savings, virtual, credit, investment'],
      ['bookKind.personal.', 'label'],
      ['bookKind.business.', 'label'],
      [
        'screen.books.',
        'archived.delete.action, archived.delete.eyebrow, archived.delete.confirm.title, archived.delete.confirm.body, archived.delete.confirm.list.accounts, archived.delete.confirm.list.transactions, archived.delete.confirm.list.categories, archived.delete.confirm.list.budgets, archived.delete.confirm.list.counterparties, archived.delete.confirm.input.label, archived.delete.confirm.cta, archived.delete.confirm.busy, archived.delete.confirm.cancel',
      ],
      ['nav.family.', 'personal, business'],
      ['common.action.', 'newTransaction, viewAll, open'],
      ['hotkey.newTransaction.', 'title'],
      ['hotkey.dashboard.', 'title'],
      ['hotkey.operations.', 'title'],
      ['commands.', 'title, placeholder, empty'],
      ['commands.group.', 'navigation, create, books'],
      [
        'commands.create.',
        'transaction, transaction.kw, account, category, counterparty, budget, cashback, plannedPayment, book, import, import.kw, export, export.kw',
      ],
      ['commands.book.', 'open'],
      ['account.', 'movedToKind'],
      ['error.', 'fallback, network, sessionExpired, schemaChanged'],
      ['error.fallback.', 'defaultAction'],
      ['error.restore.', 'otherBook, unreadable, damaged, newerFormat, missing'],
      ['error.download.', 'writeFailed, cause.missing, cause.denied, cause.full, cause.readonly'],
      [
        'error.api.',
        'already_exists, bad_body_b64, bad_envelope, bad_json, bad_request, bad_target_url, body_too_large, book_not_found, book_not_initialized, cas_conflict, if_match_required, invalid_book_id, invalid_filename, invalid_if_none_match, invalid_payload, invalid_user_id, invalid_wait, manifest_id_required, not_found, quota_exceeded, cannot_accept_own_invite, cannot_remove_self, invite_already_used, invite_expired, invite_legacy_unsupported, invite_not_found, invite_payload_missing, invalid_payload_master_key, invalid_payload_member_id, invalid_payload_role, member_not_found, payload_required, captcha_failed, email_already_registered, email_taken, forgot_not_available, invalid_credentials, invalid_email, invalid_or_expired_code, invalid_json, no_token, rate_limited, token_expired, token_used, unknown_token, unknown_user, weak_password, oauth_provider_not_configured, email_password_account_exists, provider_no_email, unknown_state, state_used, state_expired, state_provider_mismatch, provider_access_denied, unknown_provider, forbidden, internal, method_not_allowed, target_rejected, telemetry_disabled, upstream_unavailable',
      ],
      [
        'error.name.',
        'AccountNotFoundError, BackupNotFoundError, BackupQuotaExceededError, BookNotFoundError, CategoryNotFoundError, CategoryReassignRequiredError, CategoryReassignTargetNotFoundError, CategoryReassignKindMismatchError, ConflictError, CounterpartyNotFoundError, CsvParseError, InvalidColorIdError, InvalidCounterpartyColorError, InvalidCounterpartyIconError, InvalidIconKeyError, InvalidInviteError, ManifestSignatureError, MoneyParseError, TransientError, VaultAlreadySetupError, VaultNotSetupError, XlsxParseError, BadManifestError',
      ],
      [
        'category.icon-group.',
        'finance, home-living, transport, food, health, entertainment, education-work, other',
      ],
      ['color.', 'olive, moss, sage, terracotta, amber, mustard, wine, plum, sky, denim, taupe, neutral'],
      ['cloud.', 'brand'],
      [
        'error.action.',
        'sync, login-cloud, register, login-yandex, login-google, login-vk, create-backup, restore-backup, delete-backup, save-autobackup',
      ],
      [
        'backup.stage.',
        'pack.label, pack.hint, write.label, write.hint, done.label, done.hint, read.label, read.hint, apply.label, apply.hint, reload.label, reload.hint',
      ],
      ['backup.restore.', 'title, linksSettled'],
      ['shell.coming.', 'body'],
      // A figure the start still reads, or failed to read, after the ready shell opened.
      ['shell.figures.', 'loading, failed'],
      ['shell.banner.', 'offline, importUnfinished, importUnfinished.nothing, importUnfinished.failed'],
      ['shell.banner.importUnfinished.', 'removed (plural)'],
    ],
  },
  settings: {
    russianKeys: 194,
    groups: [
      ['settings.appearance.', 'title, language, theme, theme.system, theme.light, theme.dark'],
      ['settings.', 'title, subtitle, manualBackup'],
      ['settings.aria.', 'tabs'],
      ['settings.tab.', 'general, backups, about, reset, updateAvailable'],
      [
        'settings.m.',
        'group.profile, group.app, group.data, sync, sync.sub, appearance.sub, feedback, feedback.sub, about.sub, reset.sub',
      ],
      [
        'settings.backups.',
        'disabled.default, kpi.count, kpi.countHint, kpi.latest, kpi.latestEmpty, kpi.size, kpi.sizeHint, autobackup.title, autobackup.openTitle, autobackup.disabledTitle, autobackup.configure, autobackup.fallback, autobackup.onSync, autobackup.onImport, autobackup.onImportRollback, autobackup.everyN, autobackup.retainDays (plural), autobackup.empty, manageTitle, restoreError, empty, row.current, row.restore, row.delete, pager.prev, pager.label, pager.next, safety.title, safety.text, restoreModal.title, restoreModal.bodyPrefix, restoreModal.bodySuffix, restoreModal.warnTitle, restoreModal.warnText, restoreModal.syncWarnTitle, restoreModal.syncWarnText, restoreModal.cancel, restoreModal.confirm, deleteModal.title, deleteModal.body, deleteModal.cancel, deleteModal.confirm, kind.preMigration, kind.preSync, kind.sync, kind.import, kind.everyNOps, kind.manual, kind.preRollback, row.badge.manual, row.badge.preSync, row.badge.sync, row.badge.import, row.badge.preMigration, row.badge.preRollback, row.badge.everyN, row.badge.everyNUnset, row.badge.current, row.everyNOps, group.today, group.yesterday, group.lastWeek, group.older, ago.now, ago.minutes, ago.hours',
      ],
      [
        'settings.general.',
        'import.title, import.startMigration, import.startMigrationHint, import.success, import.error, import.bookNote, import.empty, import.col.date, import.col.file, import.col.records, import.busy, import.deleteRow, import.restoreRow, import.restoreAria, import.modal.title, import.modal.cancel, import.modal.delete, import.modal.deleting, import.modal.bodyPrefix, import.modal.bodySuffix, import.modal.bodyHint',
      ],
      [
        'settings.about.',
        'title, signature, license, eulaTitle, eula, privacyTitle, privacy, termsTitle, terms, notConnected',
      ],
      [
        'settings.updater.',
        'title, currentVersion, autoCheck, autoCheck.label, autoCheck.lastCheck, checking, checkTitle, check, installTitle, install, status.checking, status.upToDate, status.availablePrefix, status.availableSuffix, status.availableSuffixEmpty, status.installing, status.installed, status.error',
      ],
      ['settings.telemetry.', 'title, intro, toggleLabel, toggleHint'],
      [
        'settings.feedback.',
        'title, success, writeMore, intro, typeLabel, type.idea, type.bug, type.question, messageLabel, placeholder.idea, placeholder.bug, placeholder.question, filesLabel, filesHint, dropzone.title, dropzone.hint, dropzone.paste, choose, fileRemove, reset, sending, send, error.invalid_form, error.invalid_type, error.message_too_short, error.message_too_long, error.too_many_attachments, error.attachment_too_large, error.attachments_total_too_large, error.unsupported_mime, error.rate_limited, error.gitlab_unavailable, error.network, error.unknown',
      ],
      [
        'settings.reset.',
        'title, bullet.local, bullet.session, bullet.cloudTitle, bullet.cloudText, bullet.backups, cta, ctaTitle, modal.title, modal.cancel, modal.deleting, modal.confirm, modal.acknowledge',
      ],
    ],
  },
  sync: {
    russianKeys: 228,
    groups: [
      ['sync.screen.', 'title, subtitle'],
      ['sync.provider.', 'quorva-cloud.subtitle'],
      ['sync.tabs.', 'login, register'],
      [
        'sync.field.',
        'email.label, password.label, password.placeholder.register, password.aria.show, password.aria.hide, confirm.label',
      ],
      [
        'sync.action.',
        'forgot, login, login.loading, provider.cancel, register, register.loading, sync-now, sync-now.loading, disconnect, disconnect.confirm',
      ],
      [
        'sync.verify.',
        'title, sent-to, aria, submit, submit.loading, resend.cooldown, resend.cta, resend.sent, back',
      ],
      [
        'sync.error.',
        'email-password-required, email-required, password-too-short, passwords-do-not-match, action.verify-email, action.resend-code, action.disconnect, action.load-devices, action.revoke, browser-not-started',
      ],
      [
        'sync.aside.',
        'privacy.title, privacy.lead, benefits.title, benefit.secure.title, benefit.secure.body, benefit.quick.title, benefit.quick.body, benefit.family.title, benefit.family.body, benefit.free.title, benefit.free.body',
      ],
      [
        'sync.status.',
        'syncing, connected, connected-at, no-email, last-error, dead-letter (plural), changes (plural), waiting, waiting.clock-ahead, waiting.missing, waiting.behind, waiting.unknown, refused, refused.viewer, refused.removed, refused.not-member, refused.membership, refused.not-in-book, refused.other, renewed, renewed.again, synced-now, synced-now.tail, pull-refused, pull-refused.republish, pull-refused.ask-owner',
      ],
      ['sync.status.waiting.far.', 'republish, ask-owner'],
      ['sync.keys.', 'title, waiting, fingerprint, action.confirm, confirmed, own, own.fingerprint'],
      ['sync.encryption.', 'label, badge.enabled'],
      [
        'sync.progress.',
        'phase.connect.label, phase.connect.sub, phase.backup.label, phase.backup.sub, phase.push.label, phase.push.sub, phase.pull.label, phase.pull.sub, fetch-batch, apply.add, apply.update, apply.delete, apply.default, apply.suffix-batch, apply.text, push',
      ],
      ['sync.notice.', 'disconnected'],
      ['sync.boot.', 'failed (plural), retry'],
      [
        'sync.devices.',
        'title, error.load, error.revoke, empty, active.just-now, active.min, active.hours, active.days, active.date, signed-in, current, action.revoke, action.revoke.tooltip-disabled, action.revoke.tooltip, action.revoke.confirm, platform.desktop, platform.web, platform.mobile',
      ],
      ['sync.scope.', 'title, empty, shared'],
      [
        'sync.family.',
        'title, connect.title, connect.body, connect.open-sync, owner.lead, owner.name, owner.placeholder, owner.submit, owner.saving, book-name-loading, members, nobody, no-name, no-member, role.self-owner, role.self-member, role.owner, role.member, month-ops (plural), month-ops.none, rename, rename.label, apply, remove, remove.confirm, actions, removing, invite.title, invite.only-owner, invite.lead, invite.placeholder, invite.copy, invite.copied, invite.copy-link, invite.new, invite.creating, invite.create, invite.valid, invite.ttl.days, invite.ttl.hours, invite.ttl.minutes, invite.ttl.default, invite.footnote, contributions, contributions.total, contributions.empty, contributions.share, operations (plural)',
      ],
      [
        'sync.restore.',
        'banner.with-date, banner.without-date, shared.body, shared.take-back, confirm.title.push, confirm.body.with-date, confirm.body.without-date, confirm.body.single-user, action.cancel, action.push',
      ],
      [
        'sync.republish.',
        'action, confirm.title, confirm.body, confirm.hint, action.confirm, action.confirm-held, confirm.held (plural), confirm.held.person',
      ],
      ['sync.account-mismatch.', 'with-email, no-email, login-as, login-other, action.disconnect'],
      [
        'sync.leave.',
        'action, confirm.title, confirm.body, confirm.other-devices, confirm.other-devices.no-email, confirm.action, left, left.unsent (plural)',
      ],
    ],
  },
  counterparty: {
    russianKeys: 120,
    groups: [
      [
        'counterparty.screen.',
        'title, search.placeholder, action.new, section.all, summary.notFound, summary.empty, summary.cps.expense, summary.cps, summary.cps.withSubs, empty.default, empty.filtered, legend.allTime',
      ],
      ['counterparty.noun.', 'cp (plural), sub (plural)'],
      ['counterparty.table.', 'col.name, col.operations, col.income, col.expense, col.net, col.period'],
      [
        'counterparty.kind.',
        'client, supplier, employee, bank, tax, other, client.plural, supplier.plural, employee.plural, bank.plural, tax.plural, other.plural',
      ],
      ['counterparty.section.', 'title'],
      [
        'counterparty.drawer.',
        'title.new, title.edit, hint, preview.label, preview.subLabel, preview.namePlaceholder, field.kind, field.name, field.parent, field.color, field.icon, field.favorite, field.favorite.hint, field.inn, field.ogrn, field.kpp, field.address, field.notes, placeholder.name, placeholder.name.business, placeholder.address, placeholder.notes, placeholder.inn, placeholder.ogrn, placeholder.kpp, parent.none, color.inherit.hint, action.cancel, action.create, action.save, action.saving, action.creating, action.delete, action.confirmDelete, action.confirmDelete.busy, delete.reassignLabel, delete.reassignNone, aria.drawer.new, aria.drawer.edit, error.name-required, error.create-failed, inn.hint.invalid, inn.hint.lookup, inn.hint.default, ogrn.hint.invalid, ogrn.hint.default, kpp.hint.invalid, kpp.hint.default, lookup.aria, lookup.busy, notes.directorPrefix',
      ],
      [
        'counterparty.quickCreate.',
        'title, subtitle, placeholder.name, kindLabel, kind.aria, duplicate, duplicate.pick, duplicate.exact',
      ],
      [
        'counterparty.select.',
        'placeholder, clearLabel, aria, search.placeholder, search.aria, empty.tree, empty.flat, action.create, sub.eyebrow, sub.pickAll, sub.pickedAll',
      ],
      [
        'counterparty.icon-group.',
        'people-contacts, buildings-places, communication-docs, medicine-beauty, food-drinks, shops-clothing, transport-cars, education-tech, entertainment-sport-pets, gifts-events, repair-construction',
      ],
    ],
  },
  onboarding: {
    russianKeys: 103,
    groups: [
      ['onboarding.', 'back'],
      ['onboarding.step.', 'welcome, details, account, invite, connecting'],
      ['onboarding.theme.', 'toggle'],
      ['onboarding.choice.', 'title, subtitle, divider, next.default, next.connect, next.invite'],
      [
        'onboarding.pick.',
        'personal.title, personal.description, personal.placeholder, business.title, business.description, business.placeholder, connect.title, connect.description, invite.title, invite.description',
      ],
      [
        'onboarding.details.',
        'title.personal, title.business, field.name, field.currency, field.tax, field.taxHint, field.share, share.solo.title, share.solo.detail, share.family.title, share.family.detail, cta',
      ],
      ['onboarding.currency.', 'RUB, USD, EUR, CNY, change'],
      [
        'onboarding.tax.',
        'usn6.title, usn6.detail, usn15.title, usn15.detail, npd.title, npd.detail, patent.title, patent.detail, osn.title, osn.detail',
      ],
      [
        'onboarding.login.',
        'title.signin, title.signup, title.verify, subtitle.connect, subtitle.invite, subtitle.verify, mode.login, mode.register, field.email, field.password, field.verifyCode, email.placeholder, password.placeholder.signin, password.placeholder.signup, verifyCode.placeholder, footnote.connect, footnote.invite, cta.signin, cta.signup, cta.verify',
      ],
      [
        'onboarding.invite.',
        'title, subtitle, code.label, code.placeholder, code.hint, displayName.label, displayName.placeholder, displayName.hint, cta',
      ],
      ['onboarding.finalize.', 'title, subtitle, back, retry'],
      [
        'onboarding.brand.',
        'caption.choice, caption.details, caption.login, caption.sync, caption.invite, caption.done, privacy',
      ],
      [
        'onboarding.error.',
        'finalize, bookUndefined, sessionExpired, invalidCredentials, emailNotVerified, loginCode, loginFailed, socialLoginFailed',
      ],
      ['onboarding.provider.', 'yandex, google'],
      ['onboarding.social.', 'waiting, cancel'],
      ['onboarding.device.', 'thisComputer'],
    ],
  },
  transaction: {
    russianKeys: 176,
    groups: [
      ['tx-drawer.title.', 'new, edit'],
      [
        'tx-drawer.attach.',
        'header, kind.image, kind.pdf, kind.other, notLocal, open, remove, attach, overLimit, drop, localOnly',
      ],
      ['tx-drawer.', 'shortcuts'],
      ['tx-drawer.tab.', 'expense, income, transfer'],
      [
        'tx-drawer.amount.',
        'placeholder, hint.empty, hint.expense, hint.income, hint.transfer, hint.cross-book, hint.cross-book.detailed',
      ],
      [
        'tx-drawer.field.',
        'category, category.placeholder, counterparty, counterparty.placeholder, account, account-source, account-source.crossbook, account-target, account-target.crossbook, account-target.not-loaded, date, description, description.placeholder',
      ],
      [
        'tx-drawer.transfer.',
        'warning.lost-pair, warning.legacy-without-pair, cross-book.toggle, cross-book.description, cross-book.viewer-disabled, cross-book.viewer-suffix, from.eyebrow, from.hint, to.eyebrow, to.hint, current-book.fallback, target-book.fallback',
      ],
      ['tx-drawer.error.', 'cross-book-no-write'],
      [
        'tx-drawer.tooltip.',
        'cant-change-from-transfer, cant-change-to-transfer, transfer-only-on-new, save-disabled-pair-missing, save-disabled-fx-required',
      ],
      ['tx-drawer.action.', 'cancel, save, saving, delete, delete-confirm, deleting'],
      ['tx-drawer.delete.', 'warn-pair'],
      [
        'tx-drawer.fx.',
        'label, source, rate, target, placeholder, aria.source, aria.target, aria.rate, dir.caption, dir.option, dir.aria, result.become, result.atRate, result.per, result.empty, cur.RUB, cur.USD, cur.EUR, cur.CNY',
      ],
      ['tx-drawer.aria.', 'book-target'],
      ['tx-recur.', 'label, tune, every, preview'],
      ['tx-recur.preset.', 'off, daily, weekly, monthly, yearly, custom'],
      ['tx-recur.freq.', 'daily, weekly, monthly, yearly'],
      ['tx-recur.unit.', 'daily, weekly, monthly, yearly'],
      ['tx-recur.wd.', 'mon, tue, wed, thu, fri, sat, sun'],
      ['tx-recur.month.', 'day, last, dayLabel'],
      ['tx-recur.end.', 'never, until, count, countSuffix'],
      ['tx-recur.preview.', 'empty'],
      [
        'tx-recur.scope.',
        'title.save, title.delete, subtitle.save, subtitle.delete, subtitleAnon.save, subtitleAnon.delete, confirm.save, confirm.delete, opt.single.title, opt.future.title, opt.series.title.delete, opt.series.title.save, opt.single.desc.delete, opt.future.desc.delete, opt.series.desc.delete, opt.single.desc.save, opt.future.desc.save, opt.series.desc.save, warn.history',
      ],
      ['tx-recur.banner.', 'instance.title'],
      [
        'tx-recur.sum.',
        'every.daily, every.weekly, every.monthly, every.yearly, everyN, unit.daily (plural), unit.weekly (plural), unit.monthly (plural), unit.yearly (plural), weekday.one, weekday.many, wd.mon, wd.tue, wd.wed, wd.thu, wd.fri, wd.sat, wd.sun, monthday, monthlast, end.never, end.until, end.count (plural), auto',
      ],
      ['tx-recur.action.', 'skip, stop'],
    ],
  },
  analytics: {
    russianKeys: 81,
    groups: [
      ['analytics.screen.', 'title, subtitle'],
      ['analytics.granularity.', 'week, month, quarter, year'],
      ['analytics.sublabel.', 'week'],
      [
        'analytics.kpi.',
        'income, expense, savings-rate, savings-rate.empty, savings-rate.remains, savings-rate.over',
      ],
      [
        'analytics.bars.',
        'title.byDays, title.byMonths, aria, legend.income, legend.expense, tooltip.income, tooltip.expense, tooltip.netflow, range.separator, range.with-days, days (plural)',
      ],
      ['analytics.compare.', 'empty, no-expenses, pct.new'],
      [
        'analytics.donut.',
        'income.title, expense.title, where-money, empty.income, empty.expense, dim.category, dim.counterparty, empty.counterparty, open-operations',
      ],
      ['analytics.observations.', 'title'],
      [
        'analytics.obs.',
        'spending-up, spending-down, savings-rate, avg-check, avg-day, busiest-weekday, tx-count (plural), spending-delta.more, spending-delta.less',
      ],
      [
        'analytics.period.',
        'aria, field.period, field.year, label.today, label.yesterday, label.7d.short, label.7d.long, label.7d.prev, label.30d.short, label.30d.long, label.30d.prev, label.all, label.week.option, label.week.short, label.week.long, label.week.with-year, label.week.donutSub, label.quarter.short, label.quarter.long, label.month.long, label.year.long, compare.expense-title, compare.expense-today, compare.expense-7d, compare.expense-30d, compare.expense-week',
      ],
      ['analytics.fallback.', 'category-empty, counterparty-empty, other'],
    ],
  },
  cashback: {
    russianKeys: 66,
    groups: [
      ['cashback.screen.', 'title, action.new, subtitle (plural)'],
      ['cashback.', 'cards (plural)'],
      ['cashback.account.', 'no-name, balance.label'],
      ['cashback.card.', 'action.add'],
      ['cashback.target.', 'counterparty.fallback'],
      ['cashback.badge.', 'counterparty, permanent, until, limit'],
      [
        'cashback.empty.',
        'title, lead, promo.card.title, promo.card.text, promo.limit.title, promo.limit.text, promo.no-records.title, promo.no-records.text, cta',
      ],
      [
        'cashback.drawer.',
        'title.new, title.edit, eyebrow.new, eyebrow.edit, subtitle, hint, field.account.label, field.target.label, field.target.lock-hint, target.category, target.counterparty, field.category.label, field.category.placeholder, field.counterparty.label, field.counterparty.placeholder, field.pct.label, field.pct.chips.aria, field.pct.hint, field.period.label, field.period.month, field.period.until, field.period.permanent, field.period.month-hint, field.limit.label, field.limit.hint, action.cancel, action.create, action.save, action.delete, action.deleteConfirm, error.account-required, error.target.category, error.target.counterparty, error.pct.range, error.pct.required, error.until-required, error.limit.invalid, aria.drawer.new, aria.drawer.edit',
      ],
    ],
  },
  budgets: {
    russianKeys: 62,
    groups: [
      ['budgets.screen.', 'title, action.new, subtitle (plural)'],
      ['budgets.hero.', 'overall, remaining, over'],
      [
        'budgets.kpi.',
        'cap, cap.hint (plural), spent, spent.hint.pct, spent.hint.empty, remaining, remaining.hint.daysLeft (plural), remaining.hint.monthClosed',
      ],
      [
        'budgets.section.',
        'categories.title, categories.empty, counterparties.title, counterparties.empty, summary.empty, summary.value (plural)',
      ],
      ['budgets.row.', 'over, edge, calm'],
      [
        'budgets.drawer.',
        'title.new, title.edit, hint, preview.placeholderName, preview.sub, target.category, target.counterparty, target.locked, field.category.label, field.category.placeholder, field.counterparty.label, field.counterparty.placeholder, field.amount.label, error.amount.required, error.amount.invalid, error.amount.tooSmall, error.amount.short.required, error.target.category, error.target.counterparty, action.cancel, action.create, action.save, action.saving, action.creating, action.delete, action.deleteConfirm, action.deleting',
      ],
    ],
  },
  summary: {
    russianKeys: 103,
    groups: [
      ['summary.greeting.', 'night, morning, day, evening'],
      ['summary.header.', 'subtitle'],
      [
        'summary.kpi.',
        'balance, income.forMonth, expense.forMonth, free, balance.account (plural), free.empty, free.pct, delta.empty, delta.value, delta.prevSuffix',
      ],
      [
        'summary.donut.',
        'title, empty, period.all, period.week, period.quarter, period.year, period.30d, period.7d, period.today, period.range',
      ],
      ['summary.recent.', 'title, empty'],
      ['summary.budgets.', 'title, empty.title, empty.cta, row.over, row.edge, row.calm'],
      [
        'summary.flow.',
        'title, ariaLabel, period.month, period.6m, period.year, period.all, legend.income, legend.expense, legend.transfers, legend.net, tooltip.income, tooltip.expense, tooltip.net, tooltip.transfers.label, tooltip.transfers.in, tooltip.transfers.out, tooltip.transfers.net',
      ],
      [
        'business.dashboard.',
        'vatChip, passport.inn, passport.title, passport.body, passport.cta, cashflow.title, cashflow.ariaLabel, cashflow.income, cashflow.expense, cashflow.profit, cashflow.deltaSuffix, cashflow.period.month, cashflow.period.6m, cashflow.period.year, cashflow.period.all, cashflow.tooltip.income, cashflow.tooltip.expense, cashflow.tooltip.profit, cashflow.tooltip.transfers.label, cashflow.tooltip.transfers.in, cashflow.tooltip.transfers.out, cashflow.tooltip.transfers.net, taxes.title, taxes.noRegime.sub, taxes.noRegime.body, taxes.noRegime.cta, taxes.patentBody, taxes.osnBody, taxes.due.before, taxes.due.daysAhead (plural), taxes.progress.note, taxes.subtitle.npd, taxes.subtitle.usn, taxes.subtitle.default, taxes.hero.usn, taxes.hero.npd, taxes.unpaid.title, taxes.unpaid.item, receivables.title, receivables.sub, receivables.owedToMe, receivables.iOwe, recent.title, recent.empty, topCounterparties.title, topCounterparties.empty, topCounterparties.turnover',
      ],
    ],
  },
  operations: {
    russianKeys: 68,
    groups: [
      ['operations.', 'subtitle (plural)'],
      ['operations.search.', 'placeholder'],
      [
        'operations.period.',
        'all, today, week, this-month, quarter, year, 7d, 30d, custom, chip.all, chip.today, chip.7d, chip.30d, chip.week, chip.quarter, chip.custom.menu, chip.custom.trigger',
      ],
      ['operations.dayGroup.', 'today, yesterday'],
      [
        'operations.filter.',
        'reset.aria, reset.tip.active, reset.tip.idle, account.all, category.all, counterparty.all, kind.all, kind.expense, kind.income, kind.transfer',
      ],
      ['operations.columns.', 'date, description, name, counterparty, account, amount, configure.aria'],
      ['operations.io.', 'import, export'],
      ['operations.empty.', 'default, filtered'],
      ['operations.cell.', 'transferOut, transferIn'],
      ['operations.footer.', 'shownPrefix, shownOf, loadingMore, pager.prev.aria, pager.next.aria'],
      ['operations.viewMode.', 'label, list, calendar'],
      [
        'operations.calendar.',
        'today.badge, today.spentLabel, today.idleLabel, today.opsLabel, empty.today, empty.day, dash, legend.spend, legend.income, legend.future, head.custom, cell.day, cell.month',
      ],
    ],
  },
};
