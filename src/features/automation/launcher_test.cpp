/*
 * Runs Launcher against real files in a temporary folder, and executes the script it writes. Each
 * test gets a fresh fixture, so no launcher exists until the test writes one. Besides the messages
 * of refusals, the tests check what is on disk afterwards, because a refused change has to leave
 * the user's file as it was.
 */
#include "features/automation/launcher.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "core/store/files.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::automation {
namespace {

TEST(LauncherMarkerTest, CountsOnlyALineOfItsOwn) {
  EXPECT_TRUE(launcher_has_marker("@echo off\r\nrem pelmora-desktop-cli-v1\r\n"));
  EXPECT_TRUE(launcher_has_marker("#!/bin/sh\n  # pelmora-desktop-cli-v1  \n"));
  // The marker must fill the whole trimmed line: words after it, or before "rem", disqualify the
  // line.
  EXPECT_FALSE(launcher_has_marker("rem pelmora-desktop-cli-v1 and more\n"));
  EXPECT_FALSE(launcher_has_marker("echo rem pelmora-desktop-cli-v1\n"));
}

class LauncherTest : public testing::Test {
 protected:
  TempDir folder_;
  // A folder whose name a shell would read as quotes, a variable and several words.
  const Path odd = folder_ / "it's \"$HOME\" 文件夹";
  // Members are initialised in the order they are declared, so folder_ and odd must stay above
  // this one. The program is /bin/echo, which prints the arguments it is given and so shows what
  // the script passes on.
  const Launcher launcher_{odd, "pelmora-dev", "/bin/echo", odd / "cli-endpoint.json"};
};

TEST_F(LauncherTest, RunsTheProgramWithTheEndpointAndTheCallersWordsWhateverThePathHolds) {
  must(launcher_.install());
  EXPECT_TRUE(launcher_.installed());
  const auto output = must(platform::run({.program = launcher_.path(),
                                          .arguments = {"desktop", "a b", "$x"},
                                          .environment = platform::Environment::current()}));
  // The literal "$x" shows that the script hands the caller's words on without expanding them.
  EXPECT_EQ(output.output,
            "--desktop-cli " + (odd / "cli-endpoint.json").string() + " desktop a b $x\n");
  EXPECT_EQ(output.exit_code, 0);
}

TEST_F(LauncherTest, LeavesAFileOfTheUsersAndALinkAlone) {
  std::filesystem::create_directories(launcher_.path().parent_path());
  must(write_file_atomic(launcher_.path(), "my own script\n"));
  EXPECT_EQ(failure_of(launcher_.install()), "目标位置已有其他文件，已保留原文件。");
  EXPECT_EQ(failure_of(launcher_.remove()), "目标位置不是本应用安装的 CLI，已保留原文件。");
  launcher_.refresh();
  EXPECT_EQ(must(read_file(launcher_.path())), "my own script\n");
  EXPECT_FALSE(launcher_.installed());

  // Bytes that are not text are nobody's launcher that we could judge: kept, and a failure.
  must(write_file_atomic(launcher_.path(), "# pelmora-desktop-cli-v1\n\xff\n"));
  // The marker line is there, but the byte 0xff can't occur in UTF-8, so read_existing_file
  // refuses before the marker is looked at.
  for (const auto& outcome : {launcher_.install(), launcher_.remove()}) {
    EXPECT_EQ(failure_of(outcome), "本机操作未能完成，请检查文件访问权限后重试。");
  }
  EXPECT_EQ(must(read_file(launcher_.path())), "# pelmora-desktop-cli-v1\n\xff\n");

  std::filesystem::remove(launcher_.path());
  // The link's target doesn't exist. If the install wrote through the link, "elsewhere" would come
  // into being.
  std::filesystem::create_symlink(folder_ / "elsewhere", launcher_.path());
  EXPECT_EQ(failure_of(launcher_.install()), "CLI 安装位置是已有链接，已保留原文件。");
  EXPECT_FALSE(folder_.has("elsewhere"));
}

TEST_F(LauncherTest, RefreshesOnlyAnOutdatedLauncherOfOurs) {
  launcher_.refresh();
  EXPECT_FALSE(std::filesystem::exists(launcher_.path()));

  std::filesystem::create_directories(launcher_.path().parent_path());
  must(write_file_atomic(launcher_.path(), "#!/bin/sh\n# pelmora-desktop-cli-v1\nexec old\n"));
  launcher_.refresh();
  EXPECT_EQ(must(read_file(launcher_.path())), must(launcher_.render()));

  must(launcher_.remove());
  EXPECT_FALSE(std::filesystem::exists(launcher_.path()));
  // Nothing is left to delete, and that is a success.
  must(launcher_.remove());
}

TEST_F(LauncherTest, WritesNoLauncherWithoutTheProgramsPath) {
  // Shares folder and command with launcher_, so both point at the same script.
  const Launcher lost{odd, "pelmora-dev", fail("no such file"), odd / "cli-endpoint.json"};
  EXPECT_EQ(failure_of(lost.install()), "本机操作未能完成，请检查文件访问权限后重试。");
  EXPECT_FALSE(std::filesystem::exists(lost.path()));

  // Nor does a refresh turn ours into one that starts nothing.
  must(launcher_.install());
  const std::string ours = must(read_file(launcher_.path()));
  lost.refresh();
  EXPECT_EQ(must(read_file(launcher_.path())), ours);
}

TEST_F(LauncherTest, RefreshRemovesWhatAKilledWriteLeftBesideIt) {
  const auto temporary = [&](std::uint32_t writer) {
    return launcher_.path().parent_path() /
           fmt::format(".pelmora-dev.pelmora-tmp-{}-1798536140924080187-7", writer);
  };
  // The writer's process id is part of a temporary's name. The first id stands for a process that
  // is gone; the second is this test's own, which still runs, so its file must be kept.
  const Path abandoned = temporary(0x7fff'fff0);
  const Path unfinished = temporary(platform::current_process_id());
  std::filesystem::create_directories(launcher_.path().parent_path());
  for (const Path& path : {abandoned, unfinished}) must(write_file_atomic(path, "#!/bin/sh\n"));

  launcher_.refresh();
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(unfinished));
}

}  // namespace
}  // namespace pelmora::automation
