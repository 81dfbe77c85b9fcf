// The services that act on the user's desktop session. What they do to a Linux desktop is checked
// end to end, in tests/desktop.

#include "core/platform/autostart.h"
#include "core/platform/keep_awake.h"
#include "core/platform/opener.h"
#include "core/platform/process.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(AutostartEntry, IsSwitchedOnAndOffAnyNumberOfTimes) {
  const TempDir folder;
  const Folders folders{.user_config = folder / "config"};
  const std::string identifier = "pelmora.test." + std::to_string(current_process_id());
  const AutostartEntry entry(folders, identifier, "Test");
  EXPECT_FALSE(must(entry.is_enabled()));

  for (int round = 0; round < 2; ++round) {
    must(entry.enable(folder / "程序 files" / "pelmora"));
    EXPECT_TRUE(must(entry.is_enabled()));
  }
  EXPECT_FALSE(must(AutostartEntry(folders, identifier + ".other", "Test").is_enabled()));

  for (int round = 0; round < 2; ++round) {
    must(entry.disable());
    EXPECT_FALSE(must(entry.is_enabled()));
  }
}

TEST(KeepAwake, EveryRequestCanFollowAnother) {
  // Without a bus, the request never reaches the machine that runs the test.
  KeepAwake keep_awake(Environment::current().set("DBUS_SYSTEM_BUS_ADDRESS", "disabled:"), "Test");
  const KeepAwake::Request requests[] = {{}, {true, false}, {true, false}, {false, true},
                                         {}, {true, true}};
  for (const auto request : requests) EXPECT_EQ(keep_awake.set(request), Result<>());
}

TEST(Opener, AMissingFileCannotBeRevealed) {
  const TempDir folder;
  EXPECT_TRUE(reveal_in_folder({}, folder / "missing").error().is_not_found());
}

}  // namespace
}  // namespace pelmora::platform
