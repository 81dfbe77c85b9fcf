/*
 * Runs the git command against real repositories, mostly through its JSON interface and in a few
 * places on TessaryGit directly. The fixture gives each test an empty folder, which becomes a
 * repository once the test runs git init. Its helpers play two sides: git and commit act as the
 * user at the desktop, while state and refused act as the phone. A change is built from a revision
 * that an earlier state call returned, so the order of these calls decides whether it is accepted.
 */
#include "features/tessary/git.h"

#include <filesystem>
#include <future>

#include <gmock/gmock.h>

#include "core/crypto/digest.h"
#include "core/platform/process.h"
#include "core/store/files.h"
#include "features/tessary/operations.h"
#include "features/tessary/testing/commands_fixture.h"
#include "features/tessary/testing/store_fixture.h"
#include "features/tessary/workspace.h"

namespace pelmora::tessary {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// Real git, in folders whose names hold spaces, quotes and Chinese.
class Git : public CommandsFixture, public ::testing::Test {
 protected:
  // The subfolder stands for a project that covers just a part of the repository.
  Git() : repo_(fixture_.root() / to_path("项目 \"引号\" 'x'")) {
    std::filesystem::create_directories(repo_ / "子 目录");
  }

  /// Runs git in `folder` as the user would, and gives its output.
  std::string git(const Path& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-C", to_utf8(folder)});
    // The identity comes from the environment, so commits work on a machine where git has no user
    // configured.
    const auto environment = platform::Environment::current()
                                 .set("GIT_AUTHOR_NAME", "A")
                                 .set("GIT_AUTHOR_EMAIL", "a@example.com")
                                 .set("GIT_COMMITTER_NAME", "A")
                                 .set("GIT_COMMITTER_EMAIL", "a@example.com");
    const auto done = must(platform::run({"git", arguments, environment}));
    EXPECT_EQ(done.exit_code, 0) << done.errors;
    return done.output;
  }
  // Replaces the file and commits everything in the folder; each call moves HEAD and thereby
  // changes the revision.
  void commit(std::string_view file, std::string_view content) {
    must(write_file_atomic(repo_ / to_path(file), content));
    git(repo_, {"add", "-A"});
    git(repo_, {"commit", "-q", "-m", "change"});
  }
  std::string head() {
    auto out = git(repo_, {"rev-parse", "HEAD"});
    return out.substr(0, out.find('\n'));
  }

  /// The command's input for the project folder `folder`, with `extra` members.
  std::string input(const Path& folder, std::string_view extra = "",
                    std::string_view project_id = "p1") const {
    // The extra members are pasted in behind projectPath, so a text that is not empty must begin
    // with a comma.
    return R"({"input":{"projectId":)" + json::to_text(json::Value(std::string(project_id))) +
           R"(,"projectPath":)" + json::to_text(json::Value(to_utf8(folder))) + std::string(extra) +
           "}}";
  }
  json::Value state(const Path& folder, std::string_view extra = "") {
    return call("tessary_git", input(folder, extra));
  }
  // Expects the command to fail and gives the failure's text, in most tests a short code.
  std::string refused(const Path& folder, std::string_view extra) {
    return failure("tessary_git", input(folder, extra));
  }
  /// The members that change to `branch`, based on `revision`.
  static std::string change(std::string_view branch, const json::Value& revision,
                            bool create = false) {
    return R"(,"branch":)" + json::to_text(json::Value(std::string(branch))) +
           R"(,"expectedRevision":)" + json::to_text(revision) +
           (create ? R"(,"create":true)" : "");
  }

  Path repo_;
};

TEST_F(Git, AFolderOutsideAnyRepositoryHasNoState) {
  // The exact text also pins that absent values are written as null, while changeBlockedReason is
  // left out altogether.
  EXPECT_EQ(json::to_text(must(TessaryGit(store_, sessions_, platform::Environment::current())
                                   .run({.project_id = "p1", .project_path = to_utf8(repo_)}))),
            R"({"isRepository":false,"currentBranch":null,"head":null,"branches":[],)"
            R"("revision":"","legacyWorkspace":false})");
  // The failed search for a top level does not block the change, so it gets as far as the state
  // read, which finds no repository.
  EXPECT_EQ(refused(repo_, change("main", json::Value("x"))), "git_not_repository");
  EXPECT_EQ(refused(fixture_.root() / "gone", ""), "git_directory_unavailable");
  EXPECT_EQ(refused(to_path(to_utf8(repo_) + std::string(1, '\0') + "x"), ""),
            "git_directory_unavailable");
}

TEST_F(Git, ReadsTheBranchAndHeadOfARepositoryAsItGrows) {
  git(repo_, {"init", "-q", "-b", "main"});
  // Before the first commit HEAD already names main, but there is no commit to resolve and no
  // branch to list.
  const auto unborn = state(repo_);
  EXPECT_EQ(unborn["isRepository"], json::Value(true));
  EXPECT_EQ(unborn["currentBranch"], json::Value("main"));
  EXPECT_EQ(unborn["head"], json::Value());
  EXPECT_THAT(unborn["branches"].elements(), IsEmpty());
  EXPECT_THAT(*unborn["revision"].as_string(), ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(unborn.find("changeBlockedReason"), nullptr);

  commit("a.txt", "1");
  // A tag of the branch's own name leaves the branch's name alone.
  git(repo_, {"branch", "功能/新"});
  git(repo_, {"tag", "main"});
  const auto born = state(repo_);
  EXPECT_EQ(born["currentBranch"], json::Value("main"));
  EXPECT_EQ(born["head"], json::Value(head()));
  // Git sorts by the bytes of the name, which puts ASCII "main" before the Chinese one.
  EXPECT_THAT(born["branches"].elements(),
              ElementsAre(json::Value("main"), json::Value("功能/新")));
  // The branch is main both times; the token differs because the head went from absent to a
  // commit.
  EXPECT_NE(born["revision"], unborn["revision"]);

  git(repo_, {"checkout", "-q", "--detach"});
  const auto detached = state(repo_);
  EXPECT_EQ(detached["currentBranch"], json::Value());
  EXPECT_EQ(detached["head"], json::Value(head()));
  // The commit is the same, so the missing branch alone must change the token.
  EXPECT_NE(detached["revision"], born["revision"]);
}

TEST_F(Git, ABranchNameThatIsNotUtf8IsAnEncodingFailureNotADetachedHead) {
  // Unborn, the branch is in no listing: only HEAD names it.
  git(repo_, {"init", "-q", "-b", "caf\xe9"});
  // Git itself succeeds here, so the bytes reach the UTF-8 check instead of passing for a HEAD
  // without a branch.
  EXPECT_EQ(refused(repo_, ""), "git_encoding");
  commit("a.txt", "1");
  EXPECT_EQ(refused(repo_, ""), "git_encoding");
}

TEST_F(Git, OnlyTheWholeRepositoryMayChangeItsBranch) {
  git(repo_, {"init", "-q", "-b", "main"});
  commit("a.txt", "1");
  git(repo_, {"branch", "other"});
  const Path inner = repo_ / "子 目录";
  const auto part = state(inner);
  EXPECT_EQ(part["changeBlockedReason"],
            json::Value("请先在电脑端授权完整仓库目录，再切换或创建分支。"));
  // The revision is the right one, yet the folder is judged before the revision is compared.
  EXPECT_EQ(refused(inner, change("other", part["revision"])), "git_root_not_authorized");

  const auto whole = state(repo_);
  EXPECT_EQ(whole.find("changeBlockedReason"), nullptr);
  EXPECT_EQ(state(repo_, change("other", whole["revision"]))["currentBranch"],
            json::Value("other"));
  // Asks git itself, so the test does not rest on the command's own report.
  EXPECT_EQ(git(repo_, {"branch", "--show-current"}), "other\n");
}

TEST_F(Git, AChangeNeedsTheRevisionItWasBasedOnAndANameGitTakes) {
  git(repo_, {"init", "-q", "-b", "main"});
  commit("a.txt", "1");
  const auto seen = state(repo_);
  const std::string revision = std::string(*seen["revision"].as_string());

  commit("a.txt", "2");  // made meanwhile on the desktop
  EXPECT_EQ(refused(repo_, change("new", seen["revision"], true)), "git_state_changed");
  // Leaving the revision out is refused just like a stale one.
  EXPECT_EQ(refused(repo_, R"(,"branch":"new","create":true)"), "git_state_changed");
  // Neither refused request may have left the branch behind.
  EXPECT_EQ(git(repo_, {"branch", "--list"}), "* main\n");

  const auto now = state(repo_)["revision"];
  // "a..b" and "a b" pass the program's own checks and are refused by check-ref-format. The length
  // of 3 keeps the NUL inside its text, and 1025 bytes are one more than allowed.
  const std::string names[] = {
      "HEAD", "-x", " x", "x ", "a..b", std::string("a\0b", 3), "a b", std::string(1025, 'a')};
  for (const std::string& name : names) {
    EXPECT_EQ(refused(repo_, change(name, now, true)), "git_invalid_branch") << name;
  }
  // 1024 bytes pass the name checks, and git's own.
  EXPECT_EQ(refused(repo_, change(std::string(1024, 'a'), now)), "git_branch_missing");
  EXPECT_EQ(refused(repo_, change("main", now, true)), "git_branch_exists");
  EXPECT_EQ(refused(repo_, change("gone", now)), "git_branch_missing");
  EXPECT_NE(revision, *now.as_string());

  const auto created = state(repo_, change("功能/新", now, true));
  EXPECT_EQ(created["currentBranch"], json::Value("功能/新"));
  EXPECT_THAT(created["branches"].elements(),
              ElementsAre(json::Value("main"), json::Value("功能/新")));
}

TEST_F(Git, TenThousandBranchesAreTheMostThatAreListed) {
  git(repo_, {"init", "-q", "-b", "main"});
  commit("a.txt", "1");
  const std::string commit_id = head();
  // Writes the refs straight into git's packed file, which spares thousands of git runs. The loop
  // starts at 1 because main exists as well: a count of 10,000 gives b1 to b9999 plus main.
  const auto branches = [&](int count) {
    std::string packed = "# pack-refs with: peeled fully-peeled sorted \n";
    for (int i = 1; i < count; ++i)
      packed += commit_id + " refs/heads/b" + std::to_string(i) + "\n";
    must(write_file_atomic(repo_ / ".git" / "packed-refs", packed));
  };
  branches(10'000);  // with main
  EXPECT_EQ(state(repo_)["branches"].elements().size(), 10'000u);
  branches(10'001);
  // One branch too many fails the read as a whole; no shortened list comes back.
  EXPECT_EQ(refused(repo_, ""), "git_too_many_branches");
}

TEST_F(Git, GitsRefusalsAreToldApart) {
  git(repo_, {"init", "-q", "-b", "main"});
  commit("a.txt", "1");
  git(repo_, {"switch", "-q", "-c", "other"});
  // The file now differs between the two branches, without which git would carry the edit below
  // along instead of refusing.
  commit("a.txt", "2");
  git(repo_, {"switch", "-q", "main"});

  // Uncommitted work that the switch would overwrite.
  must(write_file_atomic(repo_ / "a.txt", "mine"));
  EXPECT_EQ(refused(repo_, change("other", state(repo_)["revision"])), "git_checkout_conflict");
  // The refused switch must leave the user's uncommitted text in place.
  EXPECT_EQ(must(read_file(repo_ / "a.txt")), "mine");
  // Drops the edit; otherwise the next refusal could come from the conflict again.
  git(repo_, {"checkout", "--", "a.txt"});

  // A branch that a worktree beside it has checked out.
  const Path worktree = fixture_.root() / to_path("工作 树 \"2\"");
  git(repo_, {"worktree", "add", "-q", to_utf8(worktree), "other"});
  EXPECT_EQ(refused(repo_, change("other", state(repo_)["revision"])), "git_branch_in_use");
  // The worktree is a repository's top level of its own.
  const auto there = state(worktree);
  EXPECT_EQ(there["currentBranch"], json::Value("other"));
  EXPECT_EQ(there.find("changeBlockedReason"), nullptr);
  // The same refusal the other way round: main is checked out in the first folder.
  EXPECT_EQ(refused(worktree, change("main", there["revision"])), "git_branch_in_use");
}

TEST_F(Git, AThreadsWorkspaceNamesTheFolder) {
  git(repo_, {"init", "-q", "-b", "main"});
  auto turn = StoreFixture::turn("c1", "t1");
  turn.project_id = "p1";
  turn.runtime_cwd = to_utf8(repo_);
  // The accepted turn records the folder in which thread t1 works.
  must(store_.with([&](StoreDb& db) { return accept_turn(db, turn, "op", "epoch", 1); }));

  // The project path given is the folder above the repository, so the branch can only come from
  // the thread's recorded folder.
  EXPECT_EQ(state(repo_.parent_path(), R"(,"threadId":"t1")")["currentBranch"],
            json::Value("main"));
  EXPECT_EQ(refused(repo_, R"(,"threadId":"t2")"), "git_thread_unavailable");
  EXPECT_EQ(refused(repo_, R"(,"threadId":"t1","codexThreadId":"c")"), "git_invalid_scope");
  // A wrong type is refused while the input is parsed, hence a sentence instead of a code.
  EXPECT_EQ(refused(repo_, R"(,"threadId":"t1")" + std::string(R"(,"create":1)")),
            "invalid args `input` for command `tessary_git`: invalid type: integer `1`, "
            "expected a boolean");
  // A Codex thread that no Tessary thread took over: its own folder, outside any repository.
  EXPECT_EQ(state(fixture_.project(),
                  R"(,"codexThreadId":)" +
                      json::to_text(json::Value(fixture_.visible_thread())))["isRepository"],
            json::Value(false));
}

TEST_F(Git, ALegacyWorktreeMayChangeFromTheThreadsFolderInsideIt) {
  git(repo_, {"init", "-q", "-b", "main"});
  // Committed before the other branches are made, so the subfolder exists in the worktree and
  // remains there after the switch to other.
  commit("子 目录/a.txt", "1");
  git(repo_, {"branch", "other"});
  const std::string fingerprint = "0123456789abcdef01234567";
  // The folder follows the layout of managed worktrees: the repository's fingerprint, then the
  // first 24 hex digits of the hash of the thread id.
  const Path folder = store_.folder() / "worktrees" / to_path(fingerprint) /
                      to_path(crypto::sha256_hex("t1").substr(0, 24));
  git(repo_, {"worktree", "add", "-q", "-b", "thread", to_utf8(folder / "tree")});
  const Path cwd = folder / "tree" / "子 目录";
  // Thread, project, fingerprint and working folder here agree with those of the turn stored
  // below.
  must(write_file_atomic(folder / "ownership.json",
                         json::to_text(OwnershipManifest{.version = 1,
                                                         .owner = "pelmora.tessary",
                                                         .workspace_id = "w",
                                                         .thread_id = "t1",
                                                         .project_id = "p1",
                                                         .original_project_path = to_utf8(repo_),
                                                         .repo_fingerprint = fingerprint,
                                                         .runtime_cwd = to_utf8(cwd)})));
  auto turn = StoreFixture::turn("c1", "t1");
  turn.project_id = "p1";
  turn.workspace_kind = "managed_worktree";
  turn.repo_fingerprint = fingerprint;
  turn.runtime_cwd = to_utf8(cwd);
  must(store_.with([&](StoreDb& db) { return accept_turn(db, turn, "op", "epoch", 1); }));

  // Below the worktree's top level, yet the thread's own: no block.
  const auto seen = state(repo_, R"(,"threadId":"t1")");
  EXPECT_EQ(seen["legacyWorkspace"], json::Value(true));
  EXPECT_EQ(seen["currentBranch"], json::Value("thread"));
  EXPECT_EQ(seen.find("changeBlockedReason"), nullptr);
  // The revision was read through the thread, so it covers the worktree's folder and git
  // directory, not those of the main repository.
  EXPECT_EQ(
      state(repo_, R"(,"threadId":"t1")" + change("other", seen["revision"]))["currentBranch"],
      json::Value("other"));
  EXPECT_EQ(git(folder / "tree", {"branch", "--show-current"}), "other\n");
  // The main repository must stay on its branch while the worktree switches.
  EXPECT_EQ(git(repo_, {"branch", "--show-current"}), "main\n");
}

TEST_F(Git, TheScratchProjectNeedsNoGitAndChangesRunOneAtATime) {
  // An empty environment has no PATH on which git could be found.
  TessaryGit without_git(store_, sessions_, platform::Environment());
  // The scratch project is answered before its path is looked up or git is started, so a folder
  // that does not exist does no harm.
  EXPECT_FALSE(must(without_git.run({.project_id = "tessary.scratch", .project_path = "/nowhere"}))
                   .is_repository);
  EXPECT_EQ(failure_of(without_git.run({.project_id = "p1", .project_path = to_utf8(repo_)})),
            "git_unavailable");

  git(repo_, {"init", "-q", "-b", "main"});
  commit("a.txt", "1");
  const auto revision = state(repo_)["revision"];
  // Both changes were based on the same state: the second one finds it changed.
  std::future<std::string> racing[2];
  for (int i = 0; i < 2; ++i) {
    // The index is copied because the loop moves on while the task runs; the rest may be captured
    // by reference, as both results are awaited before the test ends.
    racing[i] = std::async(std::launch::async, [&, i] {
      auto answer = ipc::call(commands_, "tessary_git",
                              input(repo_, change("b" + std::to_string(i), revision, true)));
      return answer ? std::string("ok") : answer.error().message;
    });
  }
  std::vector<std::string> outcomes{racing[0].get(), racing[1].get()};
  // Either request may win, so the outcomes are compared in sorted order. The winner moves HEAD to
  // its new branch, which makes the other's revision stale.
  std::ranges::sort(outcomes);
  EXPECT_THAT(outcomes, ElementsAre("git_state_changed", "ok"));
}

}  // namespace
}  // namespace pelmora::tessary
