#pragma once

// The git state of the folder that a Tessary thread works in, and the one change a phone may make
// to it: switching to a local branch, or creating one. Git itself does every step, as a child
// process; no repository file is read here. A change needs the repository's whole top-level folder
// and the revision token of the state that the phone saw, so that it never lands on a repository
// that changed meanwhile.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/platform/environment.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {

struct GitInput {
  std::string project_id;
  std::string project_path;
  std::optional<std::string> thread_id;
  std::optional<std::string> codex_thread_id;
  /// None only reads the state.
  std::optional<std::string> branch;
  std::optional<bool> create;
  std::optional<std::string> expected_revision;

  static constexpr auto json = json::record(
      "GitInput", json::field("projectId", &GitInput::project_id),
      json::field("projectPath", &GitInput::project_path),
      json::field("threadId", &GitInput::thread_id),
      json::field("codexThreadId", &GitInput::codex_thread_id),
      json::field("branch", &GitInput::branch), json::field("create", &GitInput::create),
      json::field("expectedRevision", &GitInput::expected_revision));
};

struct RepositoryState {
  bool is_repository = false;
  std::optional<std::string> current_branch;
  std::optional<std::string> head;
  std::vector<std::string> branches;
  std::string revision;
  bool legacy_workspace = false;
  std::optional<std::string> change_blocked_reason;

  static constexpr auto json =
      json::record("RepositoryState", json::field("isRepository", &RepositoryState::is_repository),
                   json::field("currentBranch", &RepositoryState::current_branch),
                   json::field("head", &RepositoryState::head),
                   json::field("branches", &RepositoryState::branches),
                   json::field("revision", &RepositoryState::revision),
                   json::field("legacyWorkspace", &RepositoryState::legacy_workspace),
                   json::field("changeBlockedReason", &RepositoryState::change_blocked_reason)
                       .omitted_when_empty());
};

/// What one git run left.
struct GitRun {
  int exit_code = 0;
  std::string output;
  std::string errors;
};

/// Runs git in `directory` with English messages; "git_unavailable" when git cannot be started.
/// Any exit code is a success of this call.
Result<GitRun> run_git(const platform::Environment& environment, std::string_view directory,
                       const std::vector<std::string>& arguments);

/// Git's output as text without its trailing line ends; "git_encoding" when it is no UTF-8.
Result<std::string> git_stdout_text(std::string_view bytes);

Result<RepositoryState> read_repository_state(const platform::Environment& environment,
                                              std::string_view directory, bool legacy);

/// Every git operation of the program, one at a time. Thread-safe.
class TessaryGit {
 public:
  /// `environment` is the one git is started with, with LC_ALL set to "C".
  TessaryGit(TessaryStore& store, codex::CodexSessions& sessions,
             const platform::Environment& environment);

  /// Reads the state of the folder that the input names or, with a branch, switches to it or
  /// creates it and reads the state again.
  Result<RepositoryState> run(const GitInput& input);

 private:
  Result<RepositoryState> run_locked(const GitInput& input);

  TessaryStore& store_;
  codex::CodexSessions& sessions_;
  platform::Environment environment_;
  std::mutex mutex_;
};

}  // namespace pelmora::tessary
