#include "features/codex/editors/terminals.h"

#include <sys/stat.h>

#include "core/platform/process.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

/// A Codex CLI that notes the folder it was started in.
Path fake_codex(const TempDir& folder) {
  const Path codex = folder.write("bin/codex", "#!/bin/sh\npwd > \"$CODEX_NOTE\"\n");
  ::chmod(codex.c_str(), 0755);
  return codex;
}

TEST(OpenCodexCli, ChecksFolderTerminalAndCodexInThatOrder) {
  TempDir folder;
  platform::Environment bare;
  bare.set("PATH", to_utf8(folder / "empty"));
  const CodexLocator without_codex(bare);
  const std::string here = to_utf8(folder.path());
  struct Case {
    std::string terminal, directory, failure;
  };
  const Case cases[] = {
      {"   ", "relative/folder", "directory_unavailable"},
      {"/usr/bin/env", to_utf8(folder / "absent"), "directory_unavailable"},
      // The system would read this one as the folder before the NUL, which is there.
      {"   ", here + std::string(1, '\0') + "/elsewhere", "directory_unavailable"},
      {" \t", here, "terminal_missing"},
      {"/usr/bin/env", here, "未在本机找到 Codex CLI"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(open_codex_cli(without_codex, c.terminal, c.directory)), c.failure)
        << c.terminal << " " << c.directory;
  }

  fake_codex(folder);
  platform::Environment with_path = bare;
  with_path.set("PATH", to_utf8(folder / "bin"));
  const CodexLocator locator(with_path);
  // A leading blank is kept, and such a path does not exist; a program that is there but is no
  // terminal of the list is not started either.
  EXPECT_EQ(failure_of(open_codex_cli(locator, " /usr/bin/xterm", here)), "terminal_missing");
  EXPECT_EQ(failure_of(open_codex_cli(locator, "/usr/bin/env", here)), "terminal_missing");
}

TEST(OpenCodexCli, ListsXTermAndStartsCodexInAFolderWithQuotesAndSubstitutions) {
  TempDir folder;
  const Path codex = fake_codex(folder);
  const Path project = folder / "it's \"quoted\" $(touch pwned) `touch pwned2`";
  std::filesystem::create_directories(project);

  // A display of our own for the real terminal.
  auto display = must(platform::Child::start(
      {"Xvfb", {"-displayfd", "1", "-nolisten", "tcp"}, platform::Environment::current()},
      {.output = true}));
  const auto number = must(display.read_line(platform::Deadline::after(std::chrono::seconds(20))));
  ASSERT_TRUE(number.has_value());

  platform::Environment environment = platform::Environment::current();
  environment.set("PATH", to_utf8(folder / "bin") + ":/usr/bin:/bin")
      .set("DISPLAY", ":" + *number)
      .set("CODEX_NOTE", to_utf8(folder / "note"));
  const CodexLocator locator(environment);

  const auto apps = list_terminal_apps(environment);
  const auto xterm = std::ranges::find(apps, std::string("/usr/bin/xterm"), &TerminalApp::id);
  ASSERT_NE(xterm, apps.end());
  EXPECT_EQ(xterm->name, "XTerm");
  EXPECT_EQ(xterm->kind, "terminal");

  must(open_codex_cli(locator, xterm->id, to_utf8(project)));
  ASSERT_TRUE(eventually([&] { return folder.has("note"); }));
  EXPECT_TRUE(eventually([&] { return folder.read("note") == to_utf8(project) + "\n"; }))
      << folder.read("note");
  EXPECT_FALSE(folder.has("pwned"));
  EXPECT_FALSE(std::filesystem::exists(project / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(project / "pwned2"));
  display.kill_tree();
}

TEST(OpenCodexCli, LeavesTheTerminalWithTheUsersShellInTheFolderOnceCodexEnds) {
  TempDir folder;
  fake_codex(folder);
  // A terminal that runs what follows its -e, as XTerm does, but keeps the environment as it is.
  const Path terminal = folder.write("bin/xterm", "#!/bin/sh\nshift\nexec \"$@\"\n");
  const Path shell = folder.write("bin/user-shell", "#!/bin/sh\npwd > \"$SHELL_NOTE\"\n");
  ::chmod(terminal.c_str(), 0755);
  ::chmod(shell.c_str(), 0755);
  const Path project = folder / "it's $(touch pwned)";
  std::filesystem::create_directories(project);

  platform::Environment environment;
  environment.set("PATH", to_utf8(folder / "bin") + ":/usr/bin:/bin")
      .set("CODEX_NOTE", to_utf8(folder / "note"))
      .set("SHELL", to_utf8(shell))
      .set("SHELL_NOTE", to_utf8(folder / "shell-note"));
  must(open_codex_cli(CodexLocator(environment), to_utf8(terminal), to_utf8(project)));

  // Codex ran in the folder, and then the shell did, as a console that is kept open.
  ASSERT_TRUE(eventually([&] { return folder.has("shell-note"); }));
  EXPECT_EQ(folder.read("note"), to_utf8(project) + "\n");
  EXPECT_EQ(folder.read("shell-note"), to_utf8(project) + "\n");
  EXPECT_FALSE(std::filesystem::exists(project / "pwned"));
}

}  // namespace
}  // namespace pelmora::codex
