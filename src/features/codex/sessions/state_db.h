#pragma once

// Codex's index of its threads. Codex may have it open at any time.

#include <optional>
#include <string_view>

#include "core/base/paths.h"
#include "core/store/sqlite.h"

namespace pelmora::codex {

/// The "state_<N>.sqlite" in `home` with the highest N, else "state_5.sqlite". It need not exist.
Path resolve_codex_state_db_path(const Path& home);

/// For readers, to whom a database that cannot be opened is none.
std::optional<sqlite::Database> open_codex_state_db_read_only_opt(const Path& database);

/// Older schemas lack some columns.
bool codex_threads_has_column(sqlite::Database& database, std::string_view column);

}  // namespace pelmora::codex
