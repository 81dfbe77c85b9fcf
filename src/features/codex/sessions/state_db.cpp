/*
 * Finds the state database with the highest number in a Codex home, opens it for reading and looks
 * up columns of its threads table.
 */
#include "features/codex/sessions/state_db.h"

#include "core/base/text.h"
#include "core/store/files.h"

namespace pelmora::codex {
namespace {

// "state_7.sqlite" and "state_+7.sqlite" both give 7; a name without the prefix or the suffix
// gives none.
std::optional<std::uint32_t> schema_number(std::string_view name) {
  const auto rest = strip_prefix(name, "state_");
  const auto number = strip_suffix(rest.value_or(""), ".sqlite");
  if (!number) return std::nullopt;
  return parse_integer<std::uint32_t>(strip_prefix(*number, "+").value_or(*number));
}

}  // namespace

Path resolve_codex_state_db_path(const Path& home) {
  Path newest = home / "state_5.sqlite";
  std::uint32_t highest = 0;
  for (const Path& path : list_folder(home).value_or(std::vector<Path>{})) {
    const auto number = schema_number(to_utf8(path.filename()));
    // Equal numbers pass, so even "state_0.sqlite" replaces the default name.
    if (!number || *number < highest) continue;
    highest = *number;
    newest = path;
  }
  return newest;
}

std::optional<sqlite::Database> open_codex_state_db_read_only_opt(const Path& database) {
  return to_optional(sqlite::Database::open(database, sqlite::Open::ReadOnly));
}

// A query that fails counts as a missing column.
bool codex_threads_has_column(sqlite::Database& database, std::string_view column) {
  return database
      .query_one<bool>("select count(*) from pragma_table_info('threads') where name = ?1", column)
      .value_or(false);
}

}  // namespace pelmora::codex
