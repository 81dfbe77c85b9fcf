/*
 * Runs the workspace preparation as the UI's command does, on real folders, a real Codex home and
 * a real store. New threads are prepared straight away; stored ones are first put in with
 * accept_turn, so that the preparation finds their binding. The legacy tests also lay out a
 * worktree folder and rewrite its manifest between calls, since a preparation reads the file anew.
 * Refusals are compared by their message, which shows which check stopped the call.
 */
#include "features/tessary/workspace.h"

#include <filesystem>
#include <future>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto/digest.h"
#include "core/store/files.h"
#include "features/tessary/operations.h"
#include "features/tessary/testing/commands_fixture.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Quotes and escapes the text, so that paths and a NUL can be placed in hand-built JSON.
std::string json_text(std::string_view text) {
  return json::to_text(json::Value(std::string(text)));
}

class Workspaces : public CommandsFixture, public ::testing::Test {
 protected:
  // The "sub" folder serves as a place inside the project for detours, stored folders and a
  // project that is too narrow.
  Workspaces() { std::filesystem::create_directories(fixture_.project() / "sub"); }

  /// The command's input with `extra` members after the three required ones.
  std::string input(std::string_view thread, std::string_view project_id, const Path& folder,
                    std::string_view extra = "") const {
    // `extra` is pasted in after the path, so it has to begin with its own comma, as in
    // ,"scratch":true.
    return R"({"input":{"threadId":)" + json_text(thread) + R"(,"projectId":)" +
           json_text(project_id) + R"(,"projectPath":)" + json_text(to_utf8(folder)) +
           std::string(extra) + "}}";
  }
  json::Value prepare(std::string_view thread, std::string_view project_id, const Path& folder,
                      std::string_view extra = "") {
    return call("tessary_prepare_workspace", input(thread, project_id, folder, extra));
  }
  std::string refused(std::string_view thread, std::string_view project_id, const Path& folder,
                      std::string_view extra = "") {
    return failure("tessary_prepare_workspace", input(thread, project_id, folder, extra));
  }
  /// Stores thread `thread` in a workspace of `kind` that runs in `cwd`.
  void stored(std::string_view thread, std::string_view kind, const Path& cwd,
              std::optional<std::string> fingerprint = std::nullopt) {
    // Everything not set here comes from StoreFixture::turn, so the stored workspace id is "w",
    // which a computed "tessary-local-" id cannot equal.
    auto turn = StoreFixture::turn("c-" + std::string(thread), thread);
    turn.project_id = "p1";
    turn.workspace_kind = kind;
    turn.repo_fingerprint = std::move(fingerprint);
    turn.runtime_cwd = to_utf8(cwd);
    turn.root_ref = to_utf8(cwd);
    must(store_.with([&](StoreDb& db) {
      return accept_turn(db, turn, "op-" + std::string(thread), "epoch", 1);
    }));
  }
  // The code answers with canonical paths, so expected values must be canonical too, in case the
  // temporary folder is reached through a link.
  Path project() const { return std::filesystem::canonical(fixture_.project()); }
};

TEST_F(Workspaces, ANewThreadSharesTheProjectFolderUnderAnIdOfProjectAndFolder) {
  const auto first = prepare("t1", "p1", fixture_.project());
  const std::string root = to_utf8(project());
  // The NUL is added as a string of length one, because a "\0" literal would end at once and add
  // nothing.
  const std::string key = crypto::sha256_hex("p1" + std::string(1, '\0') + root);
  // Calling the function directly and comparing the text fixes the member names, their order and
  // the nulls, not just the values.
  EXPECT_EQ(json::to_text(must(prepare_workspace(
                store_, sessions_, {"t1", "p1", to_utf8(fixture_.project()), false, {}}))),
            R"({"workspaceId":"tessary-local-)" + key.substr(0, 24) +
                R"(","projectId":"p1","kind":"shared_local","rootRef":)" + json_text(root) +
                R"(,"repoFingerprint":null,"runtimeCwd":)" + json_text(root) +
                R"(,"manifestPath":)" +
                json_text(to_utf8(store_.folder() / "local" / to_path(key))) +
                R"(,"baseCommit":null,"snapshotFiles":0,"snapshotBytes":0,"reused":true})");
  // The manifest path is only a name: the preparation does not create its folder.
  EXPECT_FALSE(std::filesystem::exists(store_.folder() / "local"));

  // Another thread, a trailing separator or a detour: the same workspace.
  for (const Path& folder : {fixture_.project() / "", fixture_.project() / "sub" / ".."}) {
    EXPECT_EQ(prepare("t2", "p1", folder)["workspaceId"], first["workspaceId"]);
  }
  // The project id is part of the key, so the same folder under another project is another
  // workspace.
  EXPECT_NE(prepare("t1", "p2", fixture_.project())["workspaceId"], first["workspaceId"]);
  // 512 characters is the longest thread id accepted; 513 is refused below.
  EXPECT_EQ(prepare(std::string(512, 't'), "p1", fixture_.project())["workspaceId"],
            first["workspaceId"]);

  const std::pair<std::string, std::string> ids[] = {{std::string(513, 't'), "threadId 非法"},
                                                     {"  ", "threadId 非法"}};
  for (const auto& [thread, message] : ids) {
    EXPECT_EQ(refused(thread, "p1", fixture_.project()), message);
  }
  EXPECT_EQ(refused("t1", " ", fixture_.project()), "projectId 非法");
  // The name exists but is a file, so it resolves and fails at the folder check, unlike the
  // missing "gone".
  EXPECT_EQ(refused("t1", "p1", fixture_.project() / "chart.png"), "所选项目不是文件夹");
  EXPECT_THAT(refused("t1", "p1", fixture_.project() / "gone"),
              StartsWith("项目文件夹无法访问：No such file"));
  // Not the folder before the NUL.
  EXPECT_EQ(refused("t1", "p1", to_path(to_utf8(fixture_.project()) + std::string(1, '\0') + "x")),
            "项目文件夹无法访问：Invalid argument");
}

TEST_F(Workspaces, ATakenOverCodexThreadBringsItsFolderAndAScratchThreadGetsItsOwn) {
  const std::string codex = R"(,"codexThreadId":)" + json_text(fixture_.visible_thread());
  const Path scratch = fixture_.root() / "Documents" / "Codex";
  // The Codex thread's folder wins over the scratch flag, and no scratch folder is made.
  EXPECT_EQ(prepare("t1", "p1", fixture_.project(), codex + R"(,"scratch":true)")["runtimeCwd"],
            json::Value(to_utf8(project())));
  EXPECT_FALSE(std::filesystem::exists(scratch));
  EXPECT_EQ(refused("t1", "p1", fixture_.project(), R"(,"codexThreadId":" ")"), "缺少会话标识");
  // An id that the Codex database does not hold gives the same message as a thread outside the
  // project.
  EXPECT_EQ(refused("t1", "p1", fixture_.project(), R"(,"codexThreadId":"none")"),
            "这条本机会话当前无法访问");
  // A thread that works outside the given folder is not found in it.
  EXPECT_EQ(refused("t1", "p1", fixture_.project() / "sub", codex), "这条本机会话当前无法访问");
  // A null id counts as absent, so the thread gets the project folder, whereas the blank id above
  // is an error.
  EXPECT_EQ(prepare("t1", "p1", fixture_.project(), R"(,"codexThreadId":null)")["runtimeCwd"],
            json::Value(to_utf8(project())));

  const auto temporary = prepare("t9", "tessary.scratch", scratch, R"(,"scratch":true)");
  const Path folder = to_path(*temporary["runtimeCwd"].as_string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The thread's own folder lies two levels below the selected scratch folder, which is compared
  // in canonical form.
  EXPECT_EQ(folder.parent_path().parent_path(), std::filesystem::canonical(scratch));
  // Nothing was stored for "t9", so the equal record shows that the same thread finds its scratch
  // folder again.
  EXPECT_EQ(prepare("t9", "tessary.scratch", scratch, R"(,"scratch":true)"), temporary);
}

TEST_F(Workspaces, TheInputIsReadAsTheUiSendsIt) {
  const std::string folder = json_text(to_utf8(fixture_.project()));
  // The input may also be an array in the order of the fields, and the two members with defaults
  // may be left off its end.
  EXPECT_EQ(call("tessary_prepare_workspace", R"({"input":["t1","p1",)" + folder + "]}")["kind"],
            json::Value("shared_local"));
  EXPECT_EQ(
      call("tessary_prepare_workspace", R"({"input":["t1","p1",)" + folder + ",false]}")["kind"],
      json::Value("shared_local"));
  // A default covers a missing member, not a null one: `scratch` has to be a boolean in the array
  // and in the object form.
  EXPECT_THAT(failure("tessary_prepare_workspace", R"({"input":["t1","p1",)" + folder + ",null]}"),
              HasSubstr("a boolean"));
  EXPECT_THAT(failure("tessary_prepare_workspace",
                      input("t1", "p1", fixture_.project(), R"(,"scratch":null)")),
              HasSubstr("a boolean"));
  // Five elements are the whole record, so the sixth is refused and not ignored.
  EXPECT_THAT(
      failure("tessary_prepare_workspace", R"({"input":["t1","p1",)" + folder + ",false,null,1]}"),
      HasSubstr("expected fewer elements"));
}

TEST_F(Workspaces, AStoredWorkspaceIsKeptWhileItLiesInTheProject) {
  // The kind differs from the "shared_local" of a new thread, so the answers below can come only
  // from the store.
  stored("t1", "shared_non_git", fixture_.project() / "sub");
  const auto kept = prepare("t1", "p1", fixture_.project());
  EXPECT_EQ(kept["workspaceId"], json::Value("w"));
  EXPECT_EQ(kept["kind"], json::Value("shared_non_git"));
  // The stored spelling comes back, not a canonical form, so project() is not used here.
  EXPECT_EQ(kept["runtimeCwd"], json::Value(to_utf8(fixture_.project() / "sub")));
  EXPECT_EQ(kept["manifestPath"], json::Value(""));

  // The selected project does not exist, and it is resolved before the places are compared.
  EXPECT_EQ(refused("t1", "p1", fixture_.project() / "sub" / "inner"),
            "项目文件夹无法访问：No such file or directory");
  std::filesystem::create_directories(fixture_.root() / "elsewhere");
  // This folder exists but does not hold the stored one, so it gets as far as the comparison.
  EXPECT_EQ(refused("t1", "p1", fixture_.root() / "elsewhere"), "会话工作目录不属于所选项目");
  // The stored row says "p1", so the project id is refused although the folder would fit.
  EXPECT_EQ(refused("t1", "p2", fixture_.project()), "这条会话不属于所选项目");
}

// Gives thread "t1" a stored legacy worktree whose folder exists. The manifest is left to each
// test, which writes a correct, altered or missing one.
class LegacyWorktrees : public Workspaces {
 protected:
  // Has 32 digits in both cases, while the folder name takes the first 24,
  // "0123456789abcdefABCDEF01". This lets a test change the tail without changing the folder.
  static constexpr std::string_view kFingerprint = "0123456789abcdefABCDEF0123456789";

  LegacyWorktrees() {
    std::filesystem::create_directories(tree() / "app");
    stored("t1", "managed_worktree", tree() / "app", std::string(kFingerprint));
  }
  // Repeats the layout that the check derives, so the two have to change together.
  Path folder(std::string_view fingerprint = kFingerprint) const {
    return store_.folder() / "worktrees" / to_path(fingerprint.substr(0, 24)) /
           to_path(crypto::sha256_hex("t1").substr(0, 24));
  }
  Path tree() const { return folder() / "tree"; }
  // The thread runs in "app" below the tree, so `runtime_cwd` can be altered to the tree itself,
  // which exists but is another folder.
  OwnershipManifest manifest() const {
    return {.version = 1,
            .owner = "pelmora.tessary",
            .ownership_token = "tok",
            .workspace_id = "w",
            .thread_id = "t1",
            .project_id = "p1",
            .original_project_path = to_utf8(fixture_.project()),
            .repo_root = "r",
            .repo_fingerprint = std::string(kFingerprint),
            .runtime_cwd = to_utf8(tree() / "app"),
            .worktree_root = "w",
            .base_commit = "c",
            .created_at = -1};
  }
  void write(const OwnershipManifest& manifest) {
    must(write_file_atomic(folder() / "ownership.json", json::to_text(manifest)));
  }
  void set_fingerprint(std::optional<std::string> fingerprint) {
    must(store_.with([&](StoreDb& db) {
      // Without a condition the update reaches every workspace row; the fixture stores a single
      // one.
      return db.execute("", "UPDATE tessary_workspaces SET repo_fingerprint=?1", fingerprint);
    }));
  }
};

TEST_F(LegacyWorktrees, AWorktreeIsReusedOnlyWhenItsManifestNamesTheThread) {
  write(manifest());
  EXPECT_EQ(prepare("t1", "p1", fixture_.project())["kind"], json::Value("managed_worktree"));

  const auto changed = [&](auto change) {
    auto altered = manifest();
    change(altered);
    return altered;
  };
  // Each entry spoils one compared member and leaves the others right, so no check can hide behind
  // another. The two altered paths name an existing folder, so they fail as a mismatch and not as
  // an inaccessible folder. The shortened fingerprint still leads to the same folder and fails
  // because the whole value is compared.
  const OwnershipManifest mismatched[] = {
      changed([](OwnershipManifest& m) { m.version = 2; }),
      changed([](OwnershipManifest& m) { m.owner = "Pelmora.tessary"; }),
      changed([](OwnershipManifest& m) { m.workspace_id = "w2"; }),
      changed([](OwnershipManifest& m) { m.thread_id = "t2"; }),
      changed([](OwnershipManifest& m) { m.project_id = "p2"; }),
      changed([](OwnershipManifest& m) { m.repo_fingerprint = m.repo_fingerprint.substr(0, 24); }),
      changed([&](OwnershipManifest& m) { m.original_project_path = to_utf8(tree()); }),
      changed([&](OwnershipManifest& m) { m.runtime_cwd = to_utf8(tree()); }),
  };
  for (const auto& altered : mismatched) {
    write(altered);
    EXPECT_EQ(refused("t1", "p1", fixture_.project()),
              "旧工作区与会话不匹配，已保留原文件并停止操作");
    // A refusal must leave the manifest exactly as it was found.
    EXPECT_EQ(must(read_file(folder() / "ownership.json")), json::to_text(altered));
  }
  EXPECT_TRUE(std::filesystem::is_directory(tree() / "app"));

  // Extra keys are skipped; a missing one is named.
  std::string text = json::to_text(manifest());
  // The first character of the text is its opening brace, which the new prefix replaces.
  must(write_file_atomic(folder() / "ownership.json", "{\"extra\":[1]," + text.substr(1)));
  EXPECT_EQ(prepare("t1", "p1", fixture_.project())["workspaceId"], json::Value("w"));
  // "createdAt" is the last member, so erasing to the end also takes the closing brace, which is
  // put back in the next step.
  text.erase(text.find(",\"createdAt\""));
  must(write_file_atomic(folder() / "ownership.json", text + "}"));
  EXPECT_THAT(refused("t1", "p1", fixture_.project()),
              AllOf(StartsWith("旧工作区凭据无效："), HasSubstr("createdAt")));
  std::filesystem::remove(folder() / "ownership.json");
  // A missing manifest is a failure: the thread is not given the project folder instead.
  EXPECT_THAT(refused("t1", "p1", fixture_.project()), StartsWith("读取旧工作区凭据失败："));
}

TEST_F(LegacyWorktrees, AManifestThatIsNoFileIsRefusedWithoutWaitingOnIt) {
  const Path pipe = folder() / "ownership.json";
  // Opening a pipe to read normally blocks until a writer opens it, so a plain open would hang
  // here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The call runs on its own thread, so that the test can notice a hang and report it.
  auto prepared =
      std::async(std::launch::async, [&] { return refused("t1", "p1", fixture_.project()); });
  if (prepared.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the preparation waits on the pipe";
    // A writer that comes and goes ends the read, so the test can end.
    while (prepared.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // A non-blocking open for writing fails while no reader has the pipe open, so it is tried
      // again every 50 milliseconds until the call returns.
      if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
        ::close(writer);
      }
    }
  }
  EXPECT_THAT(prepared.get(), StartsWith("读取旧工作区凭据失败："));
}

TEST_F(LegacyWorktrees, TheFingerprintNamesTheFolderAndMustBeHexadecimal) {
  write(manifest());
  // The cases are no fingerprint, 23 digits, which is one too few, and 24 characters of which the
  // last is not hexadecimal.
  const std::pair<std::optional<std::string>, const char*> refusals[] = {
      {std::nullopt, "旧工作区缺少仓库标识"},
      {std::string(kFingerprint.substr(0, 23)), "旧工作区标识无效"},
      {std::string(kFingerprint.substr(0, 23)) + "g", "旧工作区标识无效"},
  };
  for (const auto& [fingerprint, message] : refusals) {
    set_fingerprint(fingerprint);
    // The manifest on disk is correct, so the refusal comes from the stored fingerprint, which is
    // checked before the file is read.
    EXPECT_EQ(refused("t1", "p1", fixture_.project()), message);
  }
  // Exactly 24 digits: accepted, and the manifest must name the whole of it.
  set_fingerprint(std::string(kFingerprint.substr(0, 24)));
  // The 24 digits lead to the same folder, but its manifest still names all 32.
  EXPECT_EQ(refused("t1", "p1", fixture_.project()),
            "旧工作区与会话不匹配，已保留原文件并停止操作");
  auto shorter = manifest();
  shorter.repo_fingerprint = kFingerprint.substr(0, 24);
  write(shorter);
  // Once the manifest names the same 24 digits the worktree is accepted, so a fingerprint need not
  // be longer than its folder name.
  EXPECT_EQ(prepare("t1", "p1", fixture_.project())["repoFingerprint"],
            json::Value(std::string(kFingerprint.substr(0, 24))));
}

}  // namespace
}  // namespace pelmora::tessary
