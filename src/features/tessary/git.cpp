/*
 * Finds the folder that a request means, reads its git state through child processes and, when a
 * branch is given, switches to it or creates it. The public entry takes the mutex, then settles
 * the folder, whether it may change, and the branch, in that order. The same state reader serves
 * the check before a switch and the answer after it. Its revision token, a hash over folder, git
 * directory, branch and head, ties a change to the state that the caller saw. Failures travel up
 * as short codes, while git's words on a failed probe or switch go to the log.
 */
#include "features/tessary/git.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/platform/process.h"
#include "features/tessary/binding.h"
#include "features/tessary/scratch.h"
#include "features/tessary/workspace.h"

namespace pelmora::tessary {
namespace {

constexpr std::size_t kMostBranches = 10'000;
constexpr std::string_view kBlockReason = "请先在电脑端授权完整仓库目录，再切换或创建分支。";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

/// A part of the revision token: absence and every text give different parts.
std::string token_part(const std::optional<std::string>& value) {
  // The prefix keeps a missing value, "-", apart from a text that is itself "-", which becomes
  // "+-".
  return value ? "+" + *value : "-";
}

// The NUL bytes keep neighbouring parts from running together: "ab" and "c" hash differently from
// "a" and "bc". The branch list is not part of the token, so a branch added elsewhere does not
// make it stale.
std::string revision_token(std::string_view directory, std::string_view git_directory,
                           const std::optional<std::string>& branch,
                           const std::optional<std::string>& head) {
  std::string text(directory);
  text += '\0';
  text += git_directory;
  text += '\0';
  text += token_part(branch);
  text += '\0';
  text += token_part(head);
  return crypto::sha256_hex(text);
}

/// The output of a run that went through; none for one that did not. Output that is not UTF-8 is
/// "git_encoding", as for every other read.
Result<std::optional<std::string>> text_when_done(const GitRun& run) {
  // A failed run is an answer here: symbolic-ref fails on a detached HEAD, and rev-parse --verify
  // fails before the first commit.
  if (run.exit_code != 0) return std::nullopt;
  return TRY(git_stdout_text(run.output));
}

Result<Path> canonical_or_unavailable(const Path& path) {
  if (names_no_file(path)) return fail("git_directory_unavailable");
  std::error_code error;
  // Resolves symbolic links, and fails for a path that does not exist.
  Path canonical = std::filesystem::canonical(path, error);
  if (error) return fail("git_directory_unavailable");
  return canonical;
}

// Covers what check-ref-format on "refs/heads/" plus the name would let through, such as "HEAD" or
// "-x", and a NUL, which no process argument can carry. The NUL needs its explicit length: as a
// plain literal it would be an empty text, which is found in every name.
bool valid_branch_name(std::string_view name) {
  return !name.empty() && name.size() <= 1024 && !name.starts_with('-') && name != "HEAD" &&
         trim(name) == name && !contains(name, std::string_view("\0", 1));
}

}  // namespace

Result<GitRun> run_git(const platform::Environment& environment, std::string_view directory,
                       const std::vector<std::string>& arguments) {
  platform::Command command{
      .program = "git", .arguments = {"-C", std::string(directory)}, .environment = environment};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  auto finished = platform::run(command);
  if (!finished) {
    log_line("[tessary-git] spawn: " + finished.error().message);
    return fail("git_unavailable");
  }
  return GitRun{finished->exit_code, std::move(finished->output), std::move(finished->errors)};
}

Result<std::string> git_stdout_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return fail("git_encoding");
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
  return std::string(bytes);
}

Result<RepositoryState> read_repository_state(const platform::Environment& environment,
                                              std::string_view directory, bool legacy) {
  const auto git = [&](std::vector<std::string> arguments) {
    return run_git(environment, directory, arguments);
  };
  const GitRun probe = TRY(git({"rev-parse", "--is-inside-work-tree"}));
  if (probe.exit_code != 0) {
    // Decoded with losses, so that a path in another encoding cannot hide the words searched for.
    const std::string errors = utf8_lossy(probe.errors);
    if (contains(errors, "not a git repository")) return RepositoryState{};
    log_line("[tessary-git] probe: " + errors);
    return fail("git_read_failed");
  }
  // Git succeeds but prints "false" inside a bare repository or a .git folder; both count as no
  // repository.
  if (TRY(git_stdout_text(probe.output)) != "true") return RepositoryState{};

  // The full name, since "--short" says "heads/main" once a tag is called "main" too.
  const GitRun branch = TRY(git({"symbolic-ref", "--quiet", "HEAD"}));
  const GitRun head = TRY(git({"rev-parse", "--verify", "HEAD"}));
  const GitRun branches = TRY(git({"for-each-ref", "--format=%(refname:strip=2)", "refs/heads/"}));
  const GitRun git_directory = TRY(git({"rev-parse", "--absolute-git-dir"}));
  // These two must succeed even on a detached or unborn HEAD, whereas a failed branch or head run
  // just leaves its field empty.
  if (branches.exit_code != 0 || git_directory.exit_code != 0) return fail("git_read_failed");

  RepositoryState state{.is_repository = true, .legacy_workspace = legacy};
  state.current_branch = TRY(text_when_done(branch));
  if (state.current_branch && state.current_branch->starts_with("refs/heads/")) {
    state.current_branch->erase(0, std::string_view("refs/heads/").size());
  }
  state.head = TRY(text_when_done(head));
  const std::string names = TRY(git_stdout_text(branches.output));
  // Without this condition a repository with no branches would list one empty name.
  for (std::string_view rest = names; !names.empty();) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    while (line.ends_with('\r')) line.remove_suffix(1);
    // Checked before adding, so 10,000 names pass and the next one fails the whole read instead of
    // giving a shortened list.
    if (state.branches.size() == kMostBranches) return fail("git_too_many_branches");
    state.branches.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::string git_dir = TRY(git_stdout_text(git_directory.output));
  state.revision = revision_token(directory, git_dir, state.current_branch, state.head);
  return state;
}

TessaryGit::TessaryGit(TessaryStore& store, codex::CodexSessions& sessions,
                       const platform::Environment& environment)
    : store_(store), sessions_(sessions), environment_(environment) {
  // Failures are told apart by searching git's messages for English phrases, which a translated
  // git would not print.
  environment_.set("LC_ALL", "C");
}

Result<RepositoryState> TessaryGit::run(const GitInput& input) {
  // Held over the whole request, so no other request on this object can switch branches between
  // the revision check and the switch.
  std::lock_guard lock(mutex_);
  return run_locked(input);
}

Result<RepositoryState> TessaryGit::run_locked(const GitInput& input) {
  if (input.thread_id && input.codex_thread_id) return fail("git_invalid_scope");
  std::optional<std::string> thread = input.thread_id;
  if (!thread && input.codex_thread_id) {
    // A Codex thread that a Tessary thread has taken over is handled as that Tessary thread. If
    // none is found, its own folder is looked up below.
    thread = TRY(store_.with(
        [&](StoreDb& db) { return lookup_thread_by_codex_thread(db, *input.codex_thread_id); }));
  }

  std::string folder;
  bool legacy = false;
  if (thread) {
    const auto workspace =
        TRY(find_existing_workspace(store_, *thread, input.project_id, input.project_path));
    if (!workspace) return fail("git_thread_unavailable");
    folder = workspace->runtime_cwd;
    legacy = workspace->kind == "managed_worktree";
  } else if (!input.codex_thread_id) {
    if (input.project_id == kScratchProjectId) return RepositoryState{};
    folder = to_utf8(TRY(canonical_or_unavailable(to_path(input.project_path))));
  } else {
    const Path database = TRY(codex_state_database(sessions_));
    folder = to_utf8(TRY(codex_thread_cwd_in_project(database, input.project_id, input.project_path,
                                                     *input.codex_thread_id)));
  }

  bool authorised = legacy;
  if (!legacy) {
    const GitRun top = TRY(run_git(environment_, folder, {"rev-parse", "--show-toplevel"}));
    // Outside a repository there is nothing to protect, so the change is not blocked here; it
    // fails later as "git_not_repository".
    authorised = top.exit_code != 0;
    if (!authorised) {
      auto text = git_stdout_text(top.output);
      if (!text) return fail("git_directory_unavailable");
      // Both sides are made canonical, so a symbolic link in either path does not make the same
      // folder look different.
      authorised = TRY(canonical_or_unavailable(to_path(*text))) ==
                   TRY(canonical_or_unavailable(to_path(folder)));
    }
  }

  // Reading is allowed even where changing is not; the state then carries the reason.
  if (!input.branch) {
    auto state = TRY(read_repository_state(environment_, folder, legacy));
    if (!authorised) state.change_blocked_reason = std::string(kBlockReason);
    return state;
  }
  const std::string& name = *input.branch;
  if (!authorised) return fail("git_root_not_authorized");
  if (!input.expected_revision) return fail("git_state_changed");
  if (!valid_branch_name(name)) return fail("git_invalid_branch");
  const GitRun check =
      TRY(run_git(environment_, folder, {"check-ref-format", "refs/heads/" + name}));
  if (check.exit_code != 0) return fail("git_invalid_branch");

  // Read afresh, since both the token and the existence checks below must rest on the present
  // state.
  const auto state = TRY(read_repository_state(environment_, folder, legacy));
  if (!state.is_repository) return fail("git_not_repository");
  if (state.revision != *input.expected_revision) return fail("git_state_changed");
  const bool exists = std::ranges::find(state.branches, name) != state.branches.end();
  const bool create = input.create.value_or(false);
  if (create && exists) return fail("git_branch_exists");
  if (!create && !exists) return fail("git_branch_missing");
  // With --no-guess git does not make a local branch out of a remote one of the same name.
  const GitRun switched =
      TRY(run_git(environment_, folder,
                  create ? std::vector<std::string>{"switch", "--no-guess", "-c", name}
                         : std::vector<std::string>{"switch", "--no-guess", "--", name}));
  if (switched.exit_code != 0) {
    const std::string errors = utf8_lossy(switched.errors);
    log_line("[tessary-git] switch: " + errors);
    if (contains(errors, "would be overwritten") || contains(errors, "needs merge") ||
        contains(errors, "unmerged")) {
      return fail("git_checkout_conflict");
    }
    if (contains(errors, "already checked out") || contains(errors, "already used by worktree")) {
      return fail("git_branch_in_use");
    }
    return fail("git_switch_failed");
  }
  auto after = read_repository_state(environment_, folder, legacy);
  // The switch has already happened, so a failed read must not look like a change that was
  // refused.
  if (!after) return fail("git_result_unknown");
  return std::move(*after);
}

}  // namespace pelmora::tessary
