/*
 * Moves threads in Codex's SQLite state database from one model provider to another by rewriting
 * their model_provider column. Both the plain migration and the adoption of legacy threads first
 * count read-only what there is to move, and stop there, without a backup, when it is nothing.
 * Otherwise update_after_backup copies the database and then runs the given update in one
 * transaction, which commits only after move_threads has found no matching row left. No connection
 * is shared: the count, the backup and the update each open their own.
 */
#include "features/codex/sessions/thread_migration.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/config/backups.h"
#include "features/codex/config/settings.h"
#include "features/codex/sessions/state_db.h"

namespace pelmora::codex {
namespace {

using sqlite::Database;
using sqlite::Open;
using Update = std::function<Result<std::int64_t>(Database&)>;

// Bounds the counts alone. The backup opens read-only too, but takes kWriteTimeout like the
// update.
constexpr Duration kCountTimeout = 1500ms;
constexpr Duration kWriteTimeout = 10s;
constexpr std::string_view kFormerProviderId = "relay";
constexpr std::string_view kReadFailed = "读取会话库失败: ";

/// The database of the Codex home; none when there is no such file.
Result<std::optional<Path>> admit_database(const CodexConfig& codex) {
  const Path path = resolve_codex_state_db_path(TRY(or_fail(codex.home(), "无法定位 CODEX_HOME")));
  // The error_code overload does not throw. A missing file, a directory and an unreadable status
  // give none alike, which callers take as no threads rather than as a failure.
  if (std::error_code error; !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::string text = to_utf8(path);
  if (!is_valid_utf8(text)) return fail("会话库路径含无法处理的字符");
  // In an SQLite file URI "?" starts the parameters and "#" the fragment, so a path with either
  // would be cut short there.
  if (text.find_first_of("?#") != text.npos) return fail("会话库路径含 URI 保留字符");
  return path;
}

Result<std::int64_t> count_threads_of(const Path& path, std::string_view provider) {
  Database database = TRY(Database::open(path, Open::ReadOnly, kCountTimeout));
  return database.query_one<std::int64_t>("select count(*) from threads where model_provider = ?1",
                                          provider);
}

Result<LegacyThreadCount> count_legacy_threads(const Path& path) {
  Database database = TRY(Database::open(path, Open::ReadOnly, kCountTimeout));
  // Without the archived column the filters read `0 = 0` and `0 <> 0`, so each legacy thread
  // counts as active. Formatting into the SQL is limited to two fixed words; the provider is
  // bound. A row whose model_provider is null matches neither `<>` nor the count.
  const auto [active, archived] = TRY(database.query_one<std::uint64_t, std::uint64_t>(
      fmt::format("select count(*) filter (where {0} = 0), count(*) filter (where {0} <> 0) "
                  "from threads where model_provider <> ?1",
                  codex_threads_has_column(database, "archived") ? "archived" : "0"),
      kProviderId));
  return LegacyThreadCount{active, archived};
}

/// Creates an empty file under a name that no other backup has.
Result<Path> reserve_backup(const Path& folder, WallTime now) {
  // Whole seconds, with times before 1970 taken as 0. Two backups within a second share the stem:
  // the first gets "<stem>.sqlite", the next "<stem>-2.sqlite".
  const std::string stem = fmt::format("state-before-provider-migration-{}",
                                       std::max<std::int64_t>(unix_seconds(now), 0));
  for (int number = 1;; ++number) {
    const Path path =
        folder / (number == 1 ? stem + ".sqlite" : fmt::format("{}-{}.sqlite", stem, number));
    // Creating the file is itself the test for a free name, which leaves no gap between looking
    // and taking. Only file_exists leads to the next number; another error, such as a folder that
    // cannot be written, would otherwise repeat without end.
    const auto created = platform::File::create(path, Access::OwnerOnly);
    if (created) return path;
    if (created.error().code != std::errc::file_exists) return std::unexpected(created.error());
  }
}

Result<Path> back_up_database(const Path& path, const Path& folder, WallTime now) {
  Database database = TRY(Database::open(path, Open::ReadOnly, kWriteTimeout));
  const Path backup = TRY(reserve_backup(folder, now));
  // VACUUM INTO accepts an existing target only if it is empty, as the reserved file is. It writes
  // a consistent snapshot, including changes that are still in the write-ahead log and that a
  // plain file copy would miss.
  if (const auto copied = database.execute("VACUUM INTO ?1", to_utf8(backup)); !copied) {
    // Leaves no partial copy that could pass for a backup. A failure to remove it is dropped, so
    // that the caller gets the error of the copy.
    std::ignore = remove_file(backup);
    return std::unexpected(copied.error());
  }
  return backup;
}

Result<std::int64_t> in_transaction(const Path& path, const Update& update) {
  Database database = TRY(Database::open(path, Open::ReadWrite, kWriteTimeout));
  // Immediate, because a transaction that has read cannot wait for Codex to finish writing.
  auto transaction = TRY(database.begin(sqlite::Begin::Immediate));
  // A failed update returns here, before the commit, so none of its statements take effect.
  const std::int64_t moved = TRY(update(database));
  TRY(transaction.commit());
  return moved;
}

/// `step` names the update in the message of its failure.
Result<std::int64_t> update_after_backup(const Path& path, WallTime now, std::string_view step,
                                         const Update& update) {
  const Path folder =
      TRY(prefixed("创建备份目录失败: ", create_backups_folder(path.parent_path())));
  // Without a backup nothing is written. The copy stays in the folder whether the update then
  // succeeds or fails.
  const Path backup =
      TRY(prefixed("备份会话库失败,已放弃迁移: ", back_up_database(path, folder, now)));
  return prefixed(fmt::format("{}失败(备份在 {}): ", step, to_utf8(backup)),
                  in_transaction(path, update));
}

/// Gives the threads that match `condition` to `provider`, and verifies that none is left.
/// `condition` takes `subject` as ?1.
Result<std::int64_t> move_threads(Database& database, const std::string& condition,
                                  std::string_view subject, std::string_view provider) {
  // `condition` becomes part of the SQL, so it has to be text built in this file; values go in as
  // parameters.
  const std::int64_t moved = TRY(database.execute(
      "update threads set model_provider = ?2 where " + condition, subject, provider));
  // Runs inside the same transaction and so sees the update. The condition must stop matching once
  // a row has moved: from "custom" to "custom" the rows still match, which fails and undoes the
  // update.
  const auto left = TRY(
      database.query_one<std::int64_t>("select count(*) from threads where " + condition, subject));
  if (left != 0) return fail(fmt::format("仍有 {} 个会话未能迁移", left));
  return moved;
}

Result<std::int64_t> adopt_threads(Database& database, const std::vector<std::string>& offered,
                                   const std::optional<std::string>& default_model) {
  std::string legacy = "model_provider <> ?1";
  if (codex_threads_has_column(database, "archived")) legacy += " and archived = 0";

  // An empty menu means that it is not known. `not in` an empty list is true, so without this
  // check each named model would be replaced.
  if (default_model && !offered.empty() && codex_threads_has_column(database, "model")) {
    // Has to come before the move, because `legacy` selects by the old provider and would match
    // nothing afterwards. Blank and null models stay as they are. The menu is bound as one JSON
    // array, which json_each turns into rows.
    TRY(database.execute(
        "update threads set model = ?2 where " + legacy +
            " and trim(model) <> '' and model not in (select value from json_each(?3))",
        kProviderId, *default_model, json::to_text(offered)));
  }
  return move_threads(database, legacy, kProviderId, kProviderId);
}

Result<std::int64_t> adopt(const CodexConfig& codex, const std::vector<std::string>& offered,
                           const std::optional<std::string>& default_model) {
  const auto path = TRY(admit_database(codex));
  // Archived threads alone start no adoption. The count only decides whether to begin; the update
  // selects its rows anew.
  if (!path || TRY(prefixed(kReadFailed, count_legacy_threads(*path))).active == 0) return 0;
  return update_after_backup(*path, codex.clock().now(), "接入", [&](Database& database) {
    return adopt_threads(database, offered, default_model);
  });
}

}  // namespace

Result<std::int64_t> migrate_codex_threads_provider(const CodexConfig& codex, std::string_view from,
                                                    std::string_view to) {
  const auto path = TRY(admit_database(codex));
  if (!path || TRY(prefixed(kReadFailed, count_threads_of(*path, from))) == 0) return 0;
  return update_after_backup(*path, codex.clock().now(), "迁移", [&](Database& database) {
    return move_threads(database, "model_provider = ?1", from, to);
  });
}

void migrate_threads_of_former_provider_id(const CodexConfig& codex) {
  // Once the threads have moved, a further call counts zero and makes no backup.
  const auto moved = migrate_codex_threads_provider(codex, kFormerProviderId, kProviderId);
  if (!moved) log("codex-sessions", "{}", moved.error().message);
}

LegacyThreadCount codex_legacy_thread_count(const CodexConfig& codex) {
  const auto path = admit_database(codex).value_or(std::nullopt);
  return path ? count_legacy_threads(*path).value_or(LegacyThreadCount{}) : LegacyThreadCount{};
}

Result<LegacyAdoptResult> adopt_codex_legacy_threads(const CodexConfig& codex,
                                                     const OfferedModels& offered) {
  // A missing or unreadable config.toml counts as empty, which leaves the choice to the menu's
  // default. Not finding the Codex home is the one failure that goes out as an error.
  const std::string config = read_file(TRY(codex.home()) / kConfigFile).value_or("");
  const auto configured = parse_config_model_defaults(config).model;
  const auto moved =
      adopt(codex, offered.slugs, non_blank(configured ? configured : offered.default_slug));
  // From here on a failure is a normal result that carries its message, for instance a locked
  // database.
  if (!moved) return LegacyAdoptResult{.skipped = moved.error().message};
  return LegacyAdoptResult{.migrated = static_cast<std::uint64_t>(*moved)};
}

}  // namespace pelmora::codex
