/*
 * Drives launch_codex_in_vscode against a FakeVsCode, whose windows are separate Node processes
 * working on a real queue folder. Each test calls install(), which puts the bridge into the fake
 * and sets the installation_ and project_ that the launches then use. A test judges the outcome by
 * the failure code, by the launches the fake has noted and by what is left in the queue.
 */
#include "features/codex/editors/launch_queue.h"

#include <sys/stat.h>

#include "core/platform/files.h"
#include "features/codex/editors/testing/fake_vscode.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

class LaunchQueue : public ::testing::Test {
 protected:
  // Has to run before installation_ or project_ is used. A further call in the same test points
  // installation_ at the new fake and finds the project folder already there, which
  // create_directories accepts.
  Path install(FakeVsCode& vscode) {
    installation_ = must(vscode_read_application_name(vscode.executable()));
    must(install_vscode_bridge(installation_, vscode.environment()));
    // The quotes and the substitution break JSON or run `touch` if some step puts the path into
    // text without escaping it.
    project_ = work_ / "it's a $(touch pwned) \"project\"";
    std::filesystem::create_directories(project_);
    return project_;
  }

  // The file is there to be found, not run: the fake window notes the request's folder and starts
  // no Codex.
  Path codex() const { return work_.write("bin/codex", "#!/bin/sh\n"); }

  TempDir work_;
  VsCodeInstallation installation_;
  Path project_;
  // Shortens the wait for a result from 60 s to 15 s; new_window keeps its default of 15 s.
  const LaunchTimeouts timeouts_{.result = std::chrono::milliseconds(15000)};
};

TEST_F(LaunchQueue, OnlyOneOfTwoRacingWindowsTakesTheRequest) {
  FakeVsCode vscode({.windows = 2});
  const Path project = install(vscode);
  // The request for a new window starts two detached processes that drain the same queue, so both
  // may find this one request.
  must(launch_codex_in_vscode(installation_, project, codex(), vscode.environment(), timeouts_));
  EXPECT_EQ(vscode.launches(), 1);
  // The request carries the resolved path, so the expected one is resolved as well; a temporary
  // folder reached through a link would differ otherwise.
  EXPECT_EQ(vscode.last_launch_folder(), to_utf8(std::filesystem::canonical(project)));

  // The queue is private, and nothing of the request is left in it.
  const Path queue = vscode_launch_queue(vscode.home());
  EXPECT_TRUE(must(platform::is_owner_only(queue)));
  // Awaited rather than checked once, because the windows are processes of their own and may still
  // be running when the launch returns.
  EXPECT_TRUE(eventually([&] { return std::filesystem::is_empty(queue); }));
  EXPECT_FALSE(work_.has("pwned"));
}

TEST_F(LaunchQueue, AnUntrustedFolderIsReportedAtOnce) {
  FakeVsCode vscode({.trusted = false});
  const Path project = install(vscode);
  EXPECT_EQ(failure_of(launch_codex_in_vscode(installation_, project, codex(), vscode.environment(),
                                              timeouts_)),
            "vscode_workspace_untrusted");
  EXPECT_EQ(vscode.launches(), 0);
}

TEST_F(LaunchQueue, RefusesWithoutTheBridgeOrWithAQueueThatIsALink) {
  // This fake never gets the bridge, so its extension listing stays empty.
  FakeVsCode bare({});
  const auto installation = must(vscode_read_application_name(bare.executable()));
  EXPECT_EQ(failure_of(launch_codex_in_vscode(installation, work_.path(), codex(),
                                              bare.environment(), timeouts_)),
            "vscode_bridge_required");

  FakeVsCode vscode({});
  const Path project = install(vscode);
  std::filesystem::create_directories(vscode.home() / ".pelmora");
  const Path elsewhere = work_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  // The link sits where the queue folder belongs. Its target has mode 0755, so that tightening the
  // rights through the link would show in the check below.
  std::filesystem::create_directory_symlink(elsewhere, vscode_launch_queue(vscode.home()));
  EXPECT_EQ(failure_of(launch_codex_in_vscode(installation_, project, codex(), vscode.environment(),
                                              timeouts_)),
            "vscode_invalid_queue");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  struct stat info{};
  ::stat(elsewhere.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0755u) << "the link's target lost its rights";
}

TEST_F(LaunchQueue, NoResultInTimeIsUnconfirmedAndTakesTheRequestBack) {
  // With no windows nobody takes the request, and the 500 ms below keep the wait for a result
  // short.
  FakeVsCode vscode({.windows = 0});
  const Path project = install(vscode);
  EXPECT_EQ(failure_of(launch_codex_in_vscode(installation_, project, codex(), vscode.environment(),
                                              {.result = std::chrono::milliseconds(500)})),
            "vscode_launch_unconfirmed");
  // No window runs here, so the launch itself must have removed the request before it returned;
  // hence no waiting.
  EXPECT_TRUE(std::filesystem::is_empty(vscode_launch_queue(vscode.home())));
}

TEST_F(LaunchQueue, TakesOnlyAResultWhoseVersionIsTheInteger1) {
  // The text goes unquoted into the result's JSON: 1.0 equals 1 as a number but is not written as
  // an integer. Each pass builds a new fake with its own home, so no result of the first pass is
  // seen by the second.
  for (const auto& [version, failure] : {std::pair<std::string, std::string>{"1", "(no failure)"},
                                         {"1.0", "vscode_launch_unconfirmed"}}) {
    FakeVsCode vscode({.result_version = version});
    const Path project = install(vscode);
    EXPECT_EQ(failure_of(launch_codex_in_vscode(installation_, project, codex(),
                                                vscode.environment(), timeouts_)),
              failure)
        << version;
  }
}

TEST_F(LaunchQueue, CanonicalPathsMustExist) {
  FakeVsCode vscode({});
  const Path project = install(vscode);
  // One path is missing in each call while the other exists, so each code can be traced to its own
  // path.
  EXPECT_EQ(failure_of(launch_codex_in_vscode(installation_, work_ / "gone", codex(),
                                              vscode.environment(), timeouts_)),
            "directory_unavailable");
  EXPECT_EQ(failure_of(launch_codex_in_vscode(installation_, project, work_ / "no-codex",
                                              vscode.environment(), timeouts_)),
            "codex_missing");
}

TEST_F(LaunchQueue, AWindowLeavesWhatIsNotForItAndDropsWhatExpired) {
  FakeVsCode vscode({});
  install(vscode);
  // A folder whose path needs no escaping in the hand-written requests.
  const Path project = work_ / "plain";
  std::filesystem::create_directories(project);
  const Path queue = vscode_launch_queue(vscode.home());
  must(platform::create_folders(queue, platform::Access::OwnerOnly));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string app_root = to_utf8(std::filesystem::canonical(installation_.app_root));
  // Writes a request by hand, since a real launch leaves no choice of time, folder or mode. Values
  // are pasted in unescaped. The mode is set with chmod, which the umask does not alter.
  auto request = [&](std::string id, std::int64_t created, const Path& folder, int mode) {
    const Path file = queue / (id + ".request.json");
    const std::string text =
        R"({"appRoot":")" + app_root + R"(","codex":")" + to_utf8(codex()) + R"(","createdAt":)" +
        std::to_string(created) + R"(,"directory":")" + to_utf8(folder) + R"(","expiresAt":)" +
        std::to_string(created + 60000) + R"(,"id":")" + id + R"(","version":1})";
    work_.write("staged", text);
    std::filesystem::rename(work_ / "staged", file);
    ::chmod(file.c_str(), mode);
    return file;
  };
  const Path other = work_ / "other";
  std::filesystem::create_directories(other);
  // Created 70 s ago with a life of 60 s, so it ran out 10 s ago and is the one request that the
  // window removes.
  const Path expired = request("00000000-0000-4000-8000-000000000001", now - 70000, project, 0600);
  const Path later = request("00000000-0000-4000-8000-000000000002", now + 4000, project, 0600);
  const Path elsewhere = request("00000000-0000-4000-8000-000000000003", now - 10, other, 0600);
  // Folder and times would fit; the mode 0644 alone sets it apart from a request that the window
  // would take. It is neither launched nor removed.
  const Path readable = request("00000000-0000-4000-8000-000000000004", now - 10, project, 0644);

  // Returns once the window's process has ended, so the checks below need no polling.
  vscode.open_window(project);
  EXPECT_FALSE(std::filesystem::exists(expired)) << vscode.window_log();
  EXPECT_TRUE(std::filesystem::exists(later));
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(std::filesystem::exists(readable));
  EXPECT_EQ(vscode.launches(), 0);
}

}  // namespace
}  // namespace pelmora::codex
