// What only Windows promises, beyond the contract.

#include <winsock2.h>

#include "core/platform/contract/probe.h"
#include "core/platform/files.h"
#include "core/platform/socket_failure.h"
#include "core/platform/windows/command_line.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(WindowsEnvironment, NamesIgnoreCase) {
  auto environment = Environment().set("Path", "a").set("PATH", "b");
  EXPECT_EQ(environment.variables().size(), 1u);
  EXPECT_EQ(environment.get("path"), "b");
}

TEST(WindowsFile, ADefaultFileIsOpenToOthersUntilRestricted) {
  const TempDir folder;
  const Path path = folder.write("file", "");
  EXPECT_FALSE(must(is_owner_only(path)));
  must(restrict_to_owner(path));
  EXPECT_TRUE(must(is_owner_only(path)));
}

TEST(WindowsSockets, TellTheEndOfAConnectionByItsWindowsSocketsError) {
  using enum SocketFailure;
  for (const auto& [number, failure] : std::vector<std::pair<long, SocketFailure>>{
           {WSAECONNREFUSED, Refused},
           {WSAECONNRESET, Reset},
           {WSAECONNABORTED, Aborted},
           {WSAEHOSTUNREACH, HostUnreachable},
           {WSAENETUNREACH, NetworkUnreachable},
           {WSAETIMEDOUT, TimedOut},
           {0, None},
           {WSAEWOULDBLOCK, None},
           // The C library's numbers are not what the sockets report.
           {ECONNRESET, None},
       }) {
    EXPECT_EQ(socket_failure_of(number), failure) << number;
  }
}

TEST(WindowsProcess, ArgumentsOfAScriptCannotRunCommands) {
  const TempDir folder;
  auto command = probe({"--json", "a b", "x&echo injected", "(|>"});
  folder.write("my tools/tool", "#!/bin/sh\n");
  const Path script =
      folder.write("my tools/tool.cmd", "@\"" + to_utf8(command.program) + "\" arguments %*\r\n");
  command.program = "tool";
  command.environment.append_to_search_path(script.parent_path());
  EXPECT_EQ(must(run(command, {.deadline = ample_time()})).output,
            "[--json][a b][x&echo injected][(|>]");

  command.arguments = {"two\nlines"};
  EXPECT_FALSE(run(command));

  // Wine's cmd.exe differs from Windows' on these, so only the line is checked.
  command.program = script;
  command.arguments = {"%PATH%", "\"&calc"};
  EXPECT_TRUE(must(native::to_command_line(command))
                  .line.ends_with(LR"( "%%cd:~,%PATH%%cd:~,%" """&calc"")"));
}

}  // namespace
}  // namespace pelmora::platform
