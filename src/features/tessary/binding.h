#pragma once

// Which Codex thread a Tessary thread writes to. A thread is bound once; only a fork, made when
// the desktop Codex holds the bound thread's writer lock, moves it on, and the thread it left is
// remembered so that no listing offers that conversation a second time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

/// What a runner needs to start a thread's next turn.
struct TessaryExecutionContext {
  std::string thread_id;
  std::optional<std::string> codex_thread_id;
  std::string runtime_cwd;
  std::string billing_scope_id;

  static constexpr auto json = json::record(
      "TessaryExecutionContext", json::field("threadId", &TessaryExecutionContext::thread_id),
      json::field("codexThreadId", &TessaryExecutionContext::codex_thread_id),
      json::field("runtimeCwd", &TessaryExecutionContext::runtime_cwd),
      json::field("billingScopeId", &TessaryExecutionContext::billing_scope_id));
};

/// Binding the thread's own Codex thread again changes nothing; another one is refused.
Result<> bind_codex_thread(StoreDb& db, std::string_view thread_id,
                           std::string_view codex_thread_id, std::int64_t now);
Result<> rebind_codex_thread_after_fork(StoreDb& db, std::string_view thread_id,
                                        std::string_view codex_thread_id, std::int64_t now);
/// Undoes the adoption of a Codex thread that never got a turn; whether a thread went.
Result<bool> release_adopted_codex_thread(StoreDb& db, std::string_view thread_id);
/// The thread that holds the Codex thread now or held it before a fork.
Result<std::optional<std::string>> thread_for_codex_thread(StoreDb& db,
                                                           std::string_view codex_thread_id);
/// Only the current binding, for the git operations.
Result<std::optional<std::string>> lookup_thread_by_codex_thread(StoreDb& db,
                                                                 std::string_view codex_thread_id);
/// The Codex thread whose writer lock decides whether a turn may run now, if any.
std::optional<std::string> codex_thread_to_probe(StoreDb& db, std::string_view thread_id);
Result<TessaryExecutionContext> thread_execution_context(StoreDb& db, std::string_view thread_id);

}  // namespace pelmora::tessary
