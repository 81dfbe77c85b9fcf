// What only Linux promises, beyond the contract.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>

#include "core/base/utf8.h"
#include "core/platform/contract/probe.h"
#include "core/platform/files.h"
#include "core/platform/linux/descriptor.h"
#include "core/platform/local_time.h"
#include "core/platform/opener.h"
#include "core/platform/secret_protector.h"
#include "core/platform/socket_failure.h"
#include "core/platform/software_inventory.h"
#include "core/platform/termination_requests.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

Command shell(std::string script) {
  return {"sh", {"-c", std::move(script)}, Environment::current()};
}

TEST(LinuxLocalTime, FollowsTheTimeZoneAndItsSummerTime) {
  // Each test runs in a process of its own, so the zone changes for this one only.
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  // New York is five hours behind UTC in January and four in July, so an offset fixed per zone
  // would fail one of the two.
  EXPECT_EQ(utc_offset(*parse_rfc3339("2026-01-15T12:00:00Z")), -std::chrono::hours(5));
  EXPECT_EQ(utc_offset(*parse_rfc3339("2026-07-15T12:00:00Z")), -std::chrono::hours(4));
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  // India is at 5:30, and 5 * 60 + 30 = 330, which an offset in whole hours could not express.
  EXPECT_EQ(utc_offset(*parse_rfc3339("2026-01-15T12:00:00Z")), std::chrono::minutes(330));
}

TEST(LinuxLocalTime, FollowsAZoneChangedWhileItRuns) {
  // A laptop that travels: the zone changes under a program that has dated things already.
  const WallTime noon = *parse_rfc3339("2026-01-15T12:00:00Z");
  ::setenv("TZ", "America/New_York", 1);
  // No tzset here, unlike the test above: utc_offset has to notice the changed TZ by itself.
  EXPECT_EQ(utc_offset(noon), -std::chrono::hours(5));
  ::setenv("TZ", "Asia/Kolkata", 1);
  EXPECT_EQ(utc_offset(noon), std::chrono::minutes(330));
}

TEST(LinuxProcess, InheritsNoStrayDescriptor) {
  // Opened without O_CLOEXEC, so the descriptor would survive an exec unless starting the child
  // keeps it out.
  const native::Descriptor stray(::open("/dev/null", O_RDONLY));
  // $$ is the shell's own process id. test exits with 1 when the path does not exist, so 1 means
  // that the descriptor did not get through.
  const auto script = "test -e /proc/$$/fd/" + std::to_string(stray.get());
  EXPECT_EQ(must(run(shell(script), {.deadline = ample_time()})).exit_code, 1);
}

TEST(LinuxProcess, AChildThatASignalEndedReportsNoCodeOfItsOwn) {
  const auto killed = must(run(shell("kill -9 $$"), {.deadline = ample_time()}));
  // 128 + 9 = 137 is the shell's convention for a death by signal 9. A script can also exit with
  // 137 itself, and code_reported is what tells the two apart.
  EXPECT_EQ(killed.exit_code, 128 + 9);
  EXPECT_FALSE(killed.code_reported);
  EXPECT_TRUE(must(run(shell("exit 137"), {.deadline = ample_time()})).code_reported);
}

TEST(LinuxProcess, ADescendantThatKeepsThePipeDoesNotHoldUpTheRun) {
  const TempDir folder;
  // The loop in the background inherits the output pipe and holds it open after the shell has
  // printed the loop's id and exited. It lasts while the file wait exists in its working folder,
  // so it ends once that folder is gone.
  auto command = shell("(while [ -e wait ]; do sleep 0.01; done) & echo $!");
  command.working_folder = folder.write("wait", "").parent_path();
  const auto descendant = std::stoul(must(run(command, {.deadline = ample_time()})).output);
  // The descendant is still alive, so run returned on the shell's exit and did not wait for the
  // end of the pipe.
  EXPECT_TRUE(is_process_running(descendant));
}

TEST(LinuxProcess, KillingATreeFindsOrphans) {
  auto child = must(Child::start(shell("sleep 120 & echo $!"), {.output = true}));
  const auto orphan = std::stoul(*must(child.read_line(ample_time())));
  // The shell must be gone before the kill. Otherwise sleep would still have its parent, and the
  // search for orphans would go untested.
  ASSERT_TRUE(eventually([&] { return !child.is_running(); }));
  child.kill_tree();
  // A killed process can stay visible for a moment, hence the polling.
  EXPECT_TRUE(eventually([&] { return !is_process_running(orphan); }));
}

TEST(LinuxSoftwareInventory, AProgramNameCutInsideACharacterIsStillText) {
  const TempDir folder;
  // The system keeps 15 bytes of this name: "a", four characters and a part of the fifth.
  const Path program = folder / "a中文中文中文";
  std::filesystem::copy_file("/bin/sleep", program);
  auto child = must(Child::start({program, {"30"}, Environment::current()}));
  std::string inventory;
  // The new name shows only once the child has executed the program, so the inventory is read
  // until it appears. The last reading is kept for the check below.
  ASSERT_TRUE(eventually([&] {
    inventory = must(read_software_inventory(""));
    return inventory.contains("a中文中文");
  }));
  // 1 + 4 * 3 = 13 bytes are whole characters, which leaves 2 of the fifth one's 3 bytes. Passed
  // on as they are, those two would make the inventory invalid UTF-8.
  EXPECT_TRUE(is_valid_utf8(inventory)) << inventory;
  child.kill_tree();
}

TEST(LinuxOpener, AnAddressThatTheOpenerRefusesIsAFailure) {
  const TempDir folder;
  // Stands in for the real opener. An address that matches no case gives exit code 0, so taken:
  // succeeds and refused: ends with 4.
  const Path opener =
      folder.write("xdg-open", "#!/bin/sh\ncase \"$1\" in refused:*) exit 4;; esac\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const auto environment = Environment::current().set(
      "PATH", to_utf8(folder.path()) + ":" + Environment::current().get("PATH").value_or(""));
  EXPECT_TRUE(open_url(environment, "taken://a"));
  EXPECT_EQ(failure_of(open_url(environment, "refused://a")), "xdg-open failed with exit code 4");
}

TEST(LinuxSockets, TellTheEndOfAConnectionByItsErrno) {
  using enum SocketFailure;
  // EPIPE counts as a reset, since it too means that the peer's end is gone. The last three rows
  // are values that do not tell of a connection's end, zero included.
  for (const auto& [number, failure] : std::vector<std::pair<long, SocketFailure>>{
           {ECONNREFUSED, Refused},
           {ECONNRESET, Reset},
           {EPIPE, Reset},
           {ECONNABORTED, Aborted},
           {EHOSTUNREACH, HostUnreachable},
           {ENETUNREACH, NetworkUnreachable},
           {ETIMEDOUT, TimedOut},
           {0, None},
           {EAGAIN, None},
           {EACCES, None},
       }) {
    EXPECT_EQ(socket_failure_of(number), failure) << number;
  }
}

TEST(LinuxFolders, FollowXdgAndNeverGuessAHome) {
  const TempDir home;
  home.write(".config/user-dirs.dirs", "# note\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  Environment environment;
  // With no HOME the call has to fail, not fall back to some other folder.
  EXPECT_EQ(failure_of(locate_folders(environment, "id")), "无法定位用户主目录");

  // The XDG rules ignore a relative path, so here is passed over and the cache falls back to
  // .cache under HOME, while the absolute /data is used.
  environment.set("HOME", home.path()).set("XDG_DATA_HOME", "/data").set("XDG_CACHE_HOME", "here");
  const auto folders = must(locate_folders(environment, "id"));
  EXPECT_EQ(folders.data, "/data/id");
  EXPECT_EQ(folders.cache, home / ".cache/id");
  // Comes from user-dirs.dirs with $HOME filled in, and without the id that the other two folders
  // get.
  EXPECT_EQ(folders.documents, home / "文档");
}

/// A keyring that keeps its items as files, and answers like a missing item while locked.
class LinuxSecrets : public testing::Test {
 protected:
  // The script moves to its own folder, and its empty loop leaves the last argument in item, which
  // then names the file to store or look up. While a file called locked is there, it exits with 1
  // and prints nothing. cat has its full path because the search path starts out empty.
  LinuxSecrets() {
    const Path tool = folder_.write("keyring/secret-tool", R"(#!/bin/sh
cd "${0%/*}"; for item; do :; done
[ ! -e locked ] || exit 1
case $1 in store) /bin/cat > "$item" ;; lookup) /bin/cat "$item" ;; esac
)");
    permissions(tool, std::filesystem::perms::owner_all);
    options_.session = Environment().append_to_search_path(tool.parent_path());
  }

  // Declared before options_, whose initializer uses it.
  const TempDir folder_;
  SecretProtector::Options options_{"test.pelmora", folder_ / "data"};
};

TEST_F(LinuxSecrets, ALockedKeyringFailsAndLosesNothing) {
  const auto bytes = must(SecretProtector(options_).protect("secret"));
  EXPECT_THAT(folder_.read("data/secrets.key"), testing::StartsWith("keyring:"));

  const Path locked = folder_.write("keyring/locked", "");
  // Created after the locking, so it cannot have the key from the protector above and must ask the
  // keyring.
  const SecretProtector later(options_);
  EXPECT_FALSE(later.unprotect(bytes));
  // A new key made here would take the place of the one that bytes needs.
  EXPECT_FALSE(later.protect("another"));
  remove(locked);
  // The same object succeeds after the unlocking, so the earlier failure did not stick.
  EXPECT_EQ(must(later.unprotect(bytes)), "secret");
}

TEST_F(LinuxSecrets, WithoutAKeyringTheKeyIsInAnOwnerOnlyFile) {
  // Locked from the start, so the key cannot be stored in the keyring and goes to the file.
  folder_.write("keyring/locked", "");
  const auto bytes = must(SecretProtector(options_).protect("secret"));
  EXPECT_TRUE(must(is_owner_only(folder_ / "data/secrets.key")));
  // A second protector has to get the key back from the file.
  EXPECT_EQ(must(SecretProtector(options_).unprotect(bytes)), "secret");

  folder_.write("data/secrets.key", "damaged");
  // A key file that cannot be understood is a failure and stays untouched, because overwriting it
  // would give up whatever could still be recovered.
  EXPECT_FALSE(SecretProtector(options_).protect("another"));
  EXPECT_EQ(folder_.read("data/secrets.key"), "damaged");
}

TEST_F(LinuxSecrets, ARedirectedHomeNeverReachesTheUsersKeyring) {
  auto environment = Environment::current().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/bus");
  // The environment does name a session bus, so a missing address is not what turns the keyring
  // down.
  EXPECT_FALSE(keyring_session(environment.set("HOME", folder_.path())));
}

TEST(LinuxTerminationRequests, AreOneCallAndLeaveTheSignalsAsTheyWere) {
  // Ignored beforehand, as under nohup, so that restoring the earlier handling differs from
  // setting the default.
  std::signal(SIGHUP, SIG_IGN);
  std::atomic<int> calls = 0;
  {
    const TerminationRequests requests([&] { ++calls; });
    // The process outlives them all; the watch reads every byte before its stop.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGTERM}) ASSERT_EQ(std::raise(signal), 0);
  }
  // Four signals, with SIGTERM twice among them, add up to a single call. The count is read after
  // the scope has closed, when the watch has stopped.
  EXPECT_EQ(calls, 1);

  // With a null new action, sigaction reports the current handling and changes nothing.
  const auto handling = [](int signal) {
    struct sigaction now{};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
  };
  EXPECT_EQ(handling(SIGTERM), SIG_DFL);
  EXPECT_EQ(handling(SIGINT), SIG_DFL);
  EXPECT_EQ(handling(SIGHUP), SIG_IGN);
  std::signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace pelmora::platform
