/*
 * Declares the diagnostics report with its JSON form, and the functions that fill it from an open
 * store. The C++ members and their camelCase JSON names are tied together only in the `json`
 * record, so a new member stays out of the output until it is listed there.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

struct TessaryStoreDiagnostics {
  // Not read from the database: tessary_diagnostics leaves this default in place, so the report
  // carries the number written here.
  std::int32_t schema_version = 8;
  // The text of SQLite's quick_check: "ok", or a description of the first problem.
  std::string integrity;
  std::uint64_t database_bytes = 0;
  // 0 when the log is empty and also when it is absent or can't be read.
  std::uint64_t wal_bytes = 0;
  std::int64_t thread_count = 0;
  // Keyed by the state as stored. A state that no row has is missing from the map rather than
  // present with 0.
  std::map<std::string, std::int64_t> operation_states;
  std::map<std::string, std::int64_t> ownership_states;
  std::map<std::string, std::int64_t> notification_states;
  std::int64_t pending_approvals = 0;
  /// Blocked barriers that hold back at least one waiting operation.
  std::int64_t blocked_queues = 0;

  static constexpr auto json =
      json::record("TessaryStoreDiagnostics",
                   json::field("schemaVersion", &TessaryStoreDiagnostics::schema_version),
                   json::field("integrity", &TessaryStoreDiagnostics::integrity),
                   json::field("databaseBytes", &TessaryStoreDiagnostics::database_bytes),
                   json::field("walBytes", &TessaryStoreDiagnostics::wal_bytes),
                   json::field("threadCount", &TessaryStoreDiagnostics::thread_count),
                   json::field("operationStates", &TessaryStoreDiagnostics::operation_states),
                   json::field("ownershipStates", &TessaryStoreDiagnostics::ownership_states),
                   json::field("notificationStates", &TessaryStoreDiagnostics::notification_states),
                   json::field("pendingApprovals", &TessaryStoreDiagnostics::pending_approvals),
                   json::field("blockedQueues", &TessaryStoreDiagnostics::blocked_queues));
};

/// Counts of `sql`'s rows of a text and a count, by text.
Result<std::map<std::string, std::int64_t>> tessary_store_grouped_counts(StoreDb& db,
                                                                         std::string_view sql);

/// Only reads. `database` is the file that `db` has open.
Result<TessaryStoreDiagnostics> tessary_diagnostics(StoreDb& db, const Path& database);

}  // namespace pelmora::tessary
