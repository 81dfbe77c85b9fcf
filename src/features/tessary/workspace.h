#pragma once

// The folder in which Codex works for a Tessary thread. A new thread works in the user's project
// folder itself ("shared_local"), in the folder of the local Codex thread that it takes over, or in
// a scratch folder of its own. A thread that has a workspace keeps it, once it is known to still
// lie in the selected project. A "managed_worktree" workspace is a git worktree that an earlier
// version kept in the data folder beside an ownership manifest: it is reused only when the manifest
// proves that it belongs to the thread, and never created, moved or deleted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {

struct PrepareWorkspaceInput {
  std::string thread_id;
  std::string project_id;
  std::string project_path;
  /// A temporary thread, which works in a scratch folder. Not looked at with `codex_thread_id`.
  bool scratch = false;
  /// A local Codex thread whose folder the thread takes over.
  std::optional<std::string> codex_thread_id;

  static constexpr auto json = json::record(
      "PrepareWorkspaceInput", json::field("threadId", &PrepareWorkspaceInput::thread_id),
      json::field("projectId", &PrepareWorkspaceInput::project_id),
      json::field("projectPath", &PrepareWorkspaceInput::project_path),
      json::field("scratch", &PrepareWorkspaceInput::scratch).defaulted(),
      json::field("codexThreadId", &PrepareWorkspaceInput::codex_thread_id).defaulted());
};

struct PreparedWorkspace {
  std::string workspace_id;
  std::string project_id;
  std::string kind;
  std::string root_ref;
  std::optional<std::string> repo_fingerprint;
  std::string runtime_cwd;
  std::string manifest_path;
  std::optional<std::string> base_commit;
  std::uint64_t snapshot_files = 0;
  std::uint64_t snapshot_bytes = 0;
  bool reused = true;

  static constexpr auto json = json::record(
      "PreparedWorkspace", json::field("workspaceId", &PreparedWorkspace::workspace_id),
      json::field("projectId", &PreparedWorkspace::project_id),
      json::field("kind", &PreparedWorkspace::kind),
      json::field("rootRef", &PreparedWorkspace::root_ref),
      json::field("repoFingerprint", &PreparedWorkspace::repo_fingerprint),
      json::field("runtimeCwd", &PreparedWorkspace::runtime_cwd),
      json::field("manifestPath", &PreparedWorkspace::manifest_path),
      json::field("baseCommit", &PreparedWorkspace::base_commit),
      json::field("snapshotFiles", &PreparedWorkspace::snapshot_files),
      json::field("snapshotBytes", &PreparedWorkspace::snapshot_bytes),
      json::field("reused", &PreparedWorkspace::reused));
};

/// "ownership.json" beside a legacy worktree. Only read: nothing writes it any more.
struct OwnershipManifest {
  std::uint32_t version = 0;
  std::string owner;
  std::string ownership_token;
  std::string workspace_id;
  std::string thread_id;
  std::string project_id;
  std::string original_project_path;
  std::string repo_root;
  std::string repo_fingerprint;
  std::string runtime_cwd;
  std::string worktree_root;
  std::string base_commit;
  std::uint64_t snapshot_files = 0;
  std::uint64_t snapshot_bytes = 0;
  std::int64_t created_at = 0;

  static constexpr auto json =
      json::record("OwnershipManifest", json::field("version", &OwnershipManifest::version),
                   json::field("owner", &OwnershipManifest::owner),
                   json::field("ownershipToken", &OwnershipManifest::ownership_token),
                   json::field("workspaceId", &OwnershipManifest::workspace_id),
                   json::field("threadId", &OwnershipManifest::thread_id),
                   json::field("projectId", &OwnershipManifest::project_id),
                   json::field("originalProjectPath", &OwnershipManifest::original_project_path),
                   json::field("repoRoot", &OwnershipManifest::repo_root),
                   json::field("repoFingerprint", &OwnershipManifest::repo_fingerprint),
                   json::field("runtimeCwd", &OwnershipManifest::runtime_cwd),
                   json::field("worktreeRoot", &OwnershipManifest::worktree_root),
                   json::field("baseCommit", &OwnershipManifest::base_commit),
                   json::field("snapshotFiles", &OwnershipManifest::snapshot_files),
                   json::field("snapshotBytes", &OwnershipManifest::snapshot_bytes),
                   json::field("createdAt", &OwnershipManifest::created_at));
};

/// The canonical form of an existing folder.
Result<Path> canonical_project_dir(const Path& path);

/// The thread's stored workspace, checked against the selected project; none for a thread
/// without one.
Result<std::optional<PreparedWorkspace>> find_existing_workspace(TessaryStore& store,
                                                                 std::string_view thread_id,
                                                                 std::string_view project_id,
                                                                 std::string_view project_path);

/// The canonical folder of a user's Codex thread that works inside the project.
Result<Path> codex_thread_cwd_in_project(const Path& state_database, std::string_view project_id,
                                         std::string_view project_path,
                                         std::string_view codex_thread_id);

/// The workspace in which the thread's turns run. Computes and checks only: nothing is written to
/// the store, and no folder is created but a new scratch thread's own.
Result<PreparedWorkspace> prepare_workspace(TessaryStore& store, codex::CodexSessions& sessions,
                                            const PrepareWorkspaceInput& input);

/// The Codex state database, or the error of a Codex home that cannot be found.
Result<Path> codex_state_database(codex::CodexSessions& sessions);

}  // namespace pelmora::tessary
