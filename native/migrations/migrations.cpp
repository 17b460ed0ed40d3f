/*
 * Builds the list of schema migrations by joining two parallel tables by position: the scripts
 * that the included file holds as raw bytes, and the descriptions written out here. The script and
 * the description at index i become version i + 1, so the order of both tables is the numbering
 * itself. A compile-time check keeps the tables equally long, but only care keeps them in the same
 * order. Nothing is cached or shared: a call to migration_list copies everything into a fresh
 * vector that the caller owns.
 */
#include "migrations/migrations.h"

#include <cstddef>
#include <iterator>
#include <string_view>

namespace quorva::migrations {

namespace {

// Has to be declared before the include below, whose kEmbeddedScripts table is read through this
// type.
struct EmbeddedScript {
  const char* file;
  // Points at bytes that this struct does not own. As unsigned char, a byte above 0x7F, such as
  // one of a Cyrillic letter in UTF-8, is a plain value from 128 to 255.
  const unsigned char* data;
  // The length in bytes is what ends a script: no terminating zero is looked for.
  std::size_t size;
};

#include "migrations_embedded.inc"

// Stored by the migration runner beside each applied version: never reword a released one.
constexpr std::string_view kDescriptions[] = {
    "0001_initial — schema из data-model.md",
    "0002_counterparty_icon_color — icon/color у contractor",
    "0003_counterparty_parent — parent_id у contractor (двухуровневое дерево)",
    "0004_fk_indexes_for_delete — индексы под FK-проверки при wipe книги",
    "0005_analyze — заполнить sqlite_stat1 (без него партишн-индексы игнорируются)",
    "0006_fk_indexes_for_parent_delete — индексы под FK-проверки при DELETE родителей",
    "0007_counterparty_favorite — ручной флаг «Избранное» у contractor",
    "0008_cross_book_transfer — таблица cross_book_transfer_link и индексы",
    "0009_account_sort_order — ручная сортировка счетов для DnD на «Счета»",
    "0010_resync_after_fk_off — сбросить pull_cursor, чтобы pull переподал envelopes с FK-off",
    "0011_resync_after_dep_order — повторный сброс pull_cursor под topological-ordered apply",
    "0012_book_membership_hint — fallback-имя/email для резолва автора между устройствами",
    "0013_budget_counterparty — таблица для бюджетов с привязкой к контрагенту",
    "0014_cashback_rule — справочные правила кешбэков по картам (issue #432)",
    "0015_transaction_attributes — JSON-мешок метаданных транзакции (issue #445)",
    "0016_attachment_original_filename — оригинальное имя файла вложения (issue #455)",
    "0017_business_book_passport — юр. паспорт бизнес-книги (ADR-0035, issue #469)",
    "0018_planned_transactions — плановые операции и взаиморасчёты (ADR-0036, issue #469)",
    "0019_counterparty_legal_info — ОГРН/КПП/адрес/egrul_status у contractor (issue #476)",
    "0020_book_main_account — основной расчётный счёт бизнес-книги (FK на account.id)",
    "0021_counterparty_legal_form — юридическая форма контрагента (ADR-0040, issue #489)",
    "0022_cashback_rule_counterparty — кэшбек по контрагенту (XOR с category, issue #515)",
    "0023_drop_family_book_kind — family→personal data conversion (ADR-0043, issue #548)",
    "0024_tx_aggregate_indexes — partial-covering indexes for sumBalancesByAccount + "
    "getCounterpartyStatsByBook (issue #563)",
    "0025_backfill_cross_book_system_category — system category «Перевод между книгами» backfill for legacy "
    "cross-book books (issue #610)",
    "0026_fix_crossbook_target_category — re-point cross-book target.category_id at target-book's system "
    "category (issue #628)",
    "0027_category_composite_pk — composite PK category(book_id, id) + book_id on "
    "transaction_split/budget_category, mirror dangling cross-book categories (issue #645, ADR-0046)",
    "0028_book_membership_drop_member_fk — drop member_id FK on book_membership (member table is per-device, "
    "not synced); re-pull so previously skipped memberships re-apply (issue #675)",
    "0029_sync_dead_letter — local dead-letter table for sync rows that failed to apply after retries (no FK "
    "by design)",
    "0030_search_norm_columns — RU+ASCII lowercase derived columns (transaction.description_norm, "
    "category/counterparty.name_norm) + maintenance triggers for SQL-side search (issue #686)",
    "0031_search_norm_shallow_triggers — recreate 0030 norm triggers without 33-deep replace() "
    "(stock/minimal SQLite, e.g. Apple system 3.51.0, overflowed parser stack); staged ≤7-deep folding, "
    "byte-identical to normalizeSearchText() (issue #721)",
    "0032_crossbook_link_drop_fk — drop FKs on cross_book_transfer_link (dual-published cross-book link "
    "can't satisfy FKs under independent per-book pull; same class as #675/0028) + re-pull",
    "0033_drop_field_clock_index — drop idx_field_clock, a copy of field_clock's primary key",
    "0034_search_text_function — search forms by the host's normalize_search_text in one statement "
    "per row, and a trigram index (transaction_search) over the operations' form",
    "0035_tx_period_sums_index — an index over (book_id, occurred_at) holding every column the period sums "
    "read, in place of idx_tx_book_occurred",
    "0036_field_clock_without_rowid — field_clock as one B-tree (WITHOUT ROWID) instead of rows plus "
    "their primary key's index",
    "0037_search_delete_by_stored_form — a deleted operation's trigram entries removed by the search form "
    "it holds instead of folding its description again",
    "0038_row_base_clock — one base clock per row for the fields its insert stamped, field clocks "
    "stored only where they differ (field_clock a view over both)",
    "0039_insert_payload_from_row — an operation's insert event read from its row while the row holds "
    "what the insert wrote, written out before the row changes or goes",
};

// Compares the counts only, 39 descriptions against the scripts. A script added without its
// description stops the build here, and so does a comma lost between two descriptions, since
// adjacent literals join into one. Two descriptions in swapped places still compile.
static_assert(std::size(kDescriptions) == std::size(kEmbeddedScripts), "one description per script");

}  // namespace

// Pairs each script with its description and copies both, so the strings in the result do not
// depend on the static tables.
std::vector<MigrationStep> migration_list() {
  std::vector<MigrationStep> steps;
  steps.reserve(std::size(kEmbeddedScripts));
  for (std::size_t i = 0; i < std::size(kEmbeddedScripts); ++i) {
    const EmbeddedScript& script = kEmbeddedScripts[i];
    // Index 0 gives version 1 and index 38 gives version 39, matching the number each description
    // starts with. A script put in the middle would shift the version of every later one, so a new
    // one goes at the end of both tables.
    steps.push_back({static_cast<int64_t>(i + 1), std::string(kDescriptions[i]),
                     std::string(reinterpret_cast<const char*>(script.data), script.size),
                     MigrationKind::Up});
  }
  return steps;
}

}  // namespace quorva::migrations
