#pragma once

// The local Codex threads that can be sent: those that the Codex app's sidebar shows, newest
// first, each with the group under which the transfer screen lists it. Only reads.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "features/codex/sessions/thread_folders.h"

namespace pelmora::transfer {

inline constexpr std::size_t kMaxListedThreads = 200;

struct TransferThreadSummary {
  std::string id;
  std::string title;
  std::string preview;
  std::int64_t updated_at = 0;
  std::int64_t recency_at = 0;
  std::uint64_t bytes = 0;
  std::string codex_version;
  std::string history_mode;
  std::optional<std::string> group_cwd;
  std::optional<std::string> group_display_cwd;
  codex::ArchiveGroupKind group_kind = codex::ArchiveGroupKind::Unknown;
  std::optional<std::string> project_name;
  std::optional<std::uint64_t> project_order;

  static constexpr auto json =
      json::record("TransferThreadSummary", json::field("id", &TransferThreadSummary::id),
                   json::field("title", &TransferThreadSummary::title),
                   json::field("preview", &TransferThreadSummary::preview),
                   json::field("updatedAt", &TransferThreadSummary::updated_at),
                   json::field("recencyAt", &TransferThreadSummary::recency_at),
                   json::field("bytes", &TransferThreadSummary::bytes),
                   json::field("codexVersion", &TransferThreadSummary::codex_version),
                   json::field("historyMode", &TransferThreadSummary::history_mode),
                   json::field("groupCwd", &TransferThreadSummary::group_cwd),
                   json::field("groupDisplayCwd", &TransferThreadSummary::group_display_cwd),
                   json::field("groupKind", &TransferThreadSummary::group_kind),
                   json::field("projectName", &TransferThreadSummary::project_name),
                   json::field("projectOrder", &TransferThreadSummary::project_order));
};

/// What the sidebar shows, from ".codex-global-state.json".
struct SidebarIndex {
  /// Projects with a name and at least one root, the threads assigned to them, and their order.
  codex::CodexSidebarIndex sidebar;
  std::set<std::string, std::less<>> projectless;
};

/// Fails when the file cannot be read or parsed, or lacks "local-projects" or
/// "thread-project-assignments": Codex's desktop app always writes both.
Result<SidebarIndex> read_sidebar_index(const Path& codex_home);

/// At most 200 threads of the sidebar that are not archived, have a preview and were not started
/// as a sub-agent, by recency. `home` abbreviates the group folders.
Result<std::vector<TransferThreadSummary>> list_transfer_threads(const Path& codex_home,
                                                                 std::optional<std::string> home);

}  // namespace pelmora::transfer
