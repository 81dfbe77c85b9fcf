/*
 * Decides in which folder a thread's turns run and proves that the folder belongs to the selected
 * project. A workspace already stored for the thread is checked first and ends the search; only
 * without one is a folder derived from a Codex thread, a scratch folder or the project itself.
 * Folders are compared in canonical form, so links and detours such as ".." do not affect the
 * outcome. A failed check returns an error and does not fall back to another folder.
 */
#include "features/tessary/workspace.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/sessions/codex_threads.h"
#include "features/tessary/directory.h"
#include "features/tessary/scratch.h"

namespace pelmora::tessary {
namespace {

constexpr const char* kLegacyMismatch = "旧工作区与会话不匹配，已保留原文件并停止操作";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// A legacy worktree's manifest must name this thread, project and repository, and the thread's
/// folder must lie in the worktree beside it.
Result<> check_legacy_worktree(const Path& tessary_folder, const PreparedWorkspace& workspace,
                               std::string_view thread_id, std::string_view project_id,
                               const Path& project, const Path& runtime) {
  if (!workspace.repo_fingerprint) return fail("旧工作区缺少仓库标识");
  const std::string& fingerprint = *workspace.repo_fingerprint;
  // The first 24 characters become a folder name below. Allowing hexadecimal digits alone keeps
  // separators and ".." out of the path, and the length check makes the cut a full 24 digits.
  if (fingerprint.size() < 24 || !std::ranges::all_of(fingerprint, is_hex_digit)) {
    return fail("旧工作区标识无效");
  }
  // The thread id is hashed, so an id with any characters gives a valid folder name of 24
  // hexadecimal digits.
  const Path folder = tessary_folder / "worktrees" / to_path(fingerprint.substr(0, 24)) /
                      to_path(crypto::sha256_hex(thread_id).substr(0, 24));
  // Only a regular file: a pipe in its place would hold the caller, and the git lock, for ever.
  const auto text =
      TRY(prefixed("读取旧工作区凭据失败：", read_regular_file(folder / "ownership.json")));
  auto manifest = json::parse<OwnershipManifest>(text);
  if (!manifest) return fail("旧工作区凭据无效：" + manifest.error().message);

  // The folder name holds only 24 digits of the fingerprint, so the whole value is compared here
  // to tell apart repositories that share them.
  if (manifest->version != 1 || manifest->owner != "pelmora.tessary" ||
      manifest->workspace_id != workspace.workspace_id || manifest->thread_id != thread_id ||
      manifest->project_id != project_id || manifest->repo_fingerprint != fingerprint) {
    return fail(kLegacyMismatch);
  }
  // The recorded path is resolved again before the comparison, because `project` is canonical. A
  // recorded folder that is gone gives the error of canonical_project_dir, not the mismatch.
  if (TRY(canonical_project_dir(to_path(manifest->original_project_path))) != project) {
    return fail(kLegacyMismatch);
  }
  if (TRY(canonical_project_dir(to_path(manifest->runtime_cwd))) != runtime) {
    return fail(kLegacyMismatch);
  }
  const Path tree = folder / "tree";
  if (!is_valid_utf8(to_utf8(tree))) return fail("目录编码无效");
  // The manifest and the stored row could agree on a folder elsewhere, so the folder must also lie
  // in the tree beside this manifest.
  if (!path_lies_inside(runtime, TRY(canonical_project_dir(tree)))) return fail(kLegacyMismatch);
  return {};
}

}  // namespace

Result<Path> canonical_project_dir(const Path& path) {
  std::error_code error;
  // The system would read the name only up to a NUL, and answer for the folder before it.
  if (names_no_file(path)) error = std::make_error_code(std::errc::invalid_argument);
  // A name refused above skips the lookup and fails through the same message as a missing folder,
  // with "Invalid argument" as the cause.
  Path canonical = error ? Path() : std::filesystem::canonical(path, error);
  if (error) return fail("项目文件夹无法访问：" + error.message());
  if (!std::filesystem::is_directory(canonical, error)) return fail("所选项目不是文件夹");
  return canonical;
}

Result<std::optional<PreparedWorkspace>> find_existing_workspace(TessaryStore& store,
                                                                 std::string_view thread_id,
                                                                 std::string_view project_id,
                                                                 std::string_view project_path) {
  // The project id is part of the lookup: a thread stored under another project is an error, not a
  // thread without a workspace.
  auto binding = TRY(
      store.with([&](StoreDb& db) { return thread_workspace_binding(db, thread_id, project_id); }));
  if (!binding) return std::nullopt;
  // The members not set here keep their defaults: an empty manifest path, no base commit, zero
  // counts and `reused` true.
  auto workspace =
      std::optional<PreparedWorkspace>({.workspace_id = std::move(binding->workspace_id),
                                        .project_id = std::move(binding->project_id),
                                        .kind = std::move(binding->kind),
                                        .root_ref = std::move(binding->root_ref),
                                        .repo_fingerprint = std::move(binding->repo_fingerprint),
                                        .runtime_cwd = std::move(binding->runtime_cwd)});
  const Path project = TRY(canonical_project_dir(to_path(project_path)));
  const Path runtime = TRY(canonical_project_dir(to_path(workspace->runtime_cwd)));
  // A managed worktree lies in the data folder, not in the project, so it cannot be proved by its
  // place and goes on to the manifest check. Any other kind has to run inside the project.
  if (workspace->kind != "managed_worktree") {
    if (!path_lies_inside(runtime, project)) return fail("会话工作目录不属于所选项目");
    // The paths go back as they were stored; the canonical forms serve the comparison alone.
    return workspace;
  }
  TRY(check_legacy_worktree(store.folder(), *workspace, thread_id, project_id, project, runtime));
  return workspace;
}

Result<Path> codex_thread_cwd_in_project(const Path& state_database, std::string_view project_id,
                                         std::string_view project_path,
                                         std::string_view codex_thread_id) {
  // The lookup gets the selected project as its whole list, so a thread that it does not find
  // there counts as inaccessible.
  const auto thread = codex::tessary_codex_thread_lookup(
      state_database, {{std::string(project_id), std::string(project_path)}}, codex_thread_id);
  if (!thread) return fail(codex::kCodexThreadInaccessible);
  Path cwd = TRY(canonical_project_dir(to_path(thread->cwd)));
  const Path project = TRY(canonical_project_dir(to_path(project_path)));
  // The folder is tested after links are resolved, so a path that is inside the project by its
  // text but leads out of it is refused.
  if (!path_lies_inside(cwd, project)) return fail("会话工作目录不属于所选项目");
  return cwd;
}

Result<Path> codex_state_database(codex::CodexSessions& sessions) {
  auto database = sessions.state_database();
  if (!database) return fail("无法定位用户主目录");
  return std::move(*database);
}

Result<PreparedWorkspace> prepare_workspace(TessaryStore& store, codex::CodexSessions& sessions,
                                            const PrepareWorkspaceInput& input) {
  // A stored thread returns here, so its scratch flag and Codex thread id have no effect any more.
  if (auto found = TRY(
          find_existing_workspace(store, input.thread_id, input.project_id, input.project_path))) {
    return std::move(*found);
  }
  std::string project_path = input.project_path;
  if (input.codex_thread_id) {
    // A blank id is an error, whereas an absent one means that no Codex thread is taken over.
    if (trim(*input.codex_thread_id).empty()) return fail("缺少会话标识");
    const Path database = TRY(codex_state_database(sessions));
    project_path = to_utf8(TRY(codex_thread_cwd_in_project(
        database, input.project_id, input.project_path, *input.codex_thread_id)));
  } else if (input.scratch) {
    // The path is not needed; the call makes a scratch thread fail when the Codex home cannot be
    // located.
    TRY(codex_state_database(sessions));
    project_path = to_utf8(
        TRY(scratch_thread_dir(to_path(trim(input.project_path)), input.thread_id, store.clock())));
  }
  TRY(check_id("threadId", input.thread_id));
  TRY(check_id("projectId", input.project_id));
  const std::string root = to_utf8(TRY(canonical_project_dir(to_path(project_path))));
  // The NUL marks where the id ends, and a path cannot contain one. Without it, project "p" in
  // "/a/b" and project "p/a" in "/b" would give the same key. The thread id is left out, so new
  // threads of one project and folder share a workspace.
  const std::string key = crypto::sha256_hex(input.project_id + '\0' + root);
  return PreparedWorkspace{.workspace_id = "tessary-local-" + key.substr(0, 24),
                           .project_id = input.project_id,
                           .kind = "shared_local",
                           .root_ref = root,
                           .runtime_cwd = root,
                           .manifest_path = to_utf8(store.folder() / "local" / to_path(key))};
}

}  // namespace pelmora::tessary
