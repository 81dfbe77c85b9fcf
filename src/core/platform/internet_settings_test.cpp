#include "core/platform/internet_settings.h"

#include "core/platform/auto_proxy.h"
#include "core/platform/contract/probe.h"
#include "core/platform/file_lock.h"
#include "core/platform/network_interfaces.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

TEST(InternetSettings, WritesReadsAndRemovesTextValues) {
  const TempDir home;
  const auto environment = Environment::current().set("XDG_CONFIG_HOME", to_utf8(home.path()));
  constexpr std::string_view kName = "PelmoraContractProbe";
  auto settings = must(InternetSettings::open(environment, true));
  ASSERT_TRUE(settings.write_text(kName, "http://a.example/p.pac?x=é"));
  EXPECT_EQ(must(must(InternetSettings::open(environment, false)).read_text(kName)),
            "http://a.example/p.pac?x=é");
  EXPECT_FALSE(settings.read_number(kName));
  // A text of several lines, such as a list value read before, is written back whole.
  ASSERT_TRUE(settings.write_text(kName, "http://a.example/p.pac\r\nzweite \"Zeile\"\n"));
  EXPECT_EQ(must(must(InternetSettings::open(environment, false)).read_text(kName)),
            "http://a.example/p.pac\r\nzweite \"Zeile\"\n");
  ASSERT_TRUE(settings.write_text(kName, "http://a.example/p.pac?x=é"));
  // Names are matched as the registry matches them, in any letter case, and a value keeps one.
  ASSERT_TRUE(settings.write_text("PELMORACONTRACTPROBE", "replaced"));
  EXPECT_EQ(must(must(InternetSettings::open(environment, false)).read_text(kName)), "replaced");
  ASSERT_TRUE(settings.remove("pelmoracontractprobe"));
  EXPECT_EQ(must(must(InternetSettings::open(environment, false)).read_text(kName)), std::nullopt);
  ASSERT_TRUE(settings.remove(kName));
  ASSERT_TRUE(settings.remove(kName));
  EXPECT_EQ(must(settings.read_text(kName)), std::nullopt);
  EXPECT_TRUE(current_user_proxy(environment));
}

// What a takeover of the proxy settings relies on, whatever step a kill cuts short: the lock goes
// with the process, the journal is whole or absent, and the setting is the old value or the new.
// So a recovery that finds the new value with a journal writes the old one back.
TEST(InternetSettings, AKillAtAnyStepOfATakeoverLeavesWholeState) {
  const TempDir folder;
  const auto environment = Environment::current().set("XDG_CONFIG_HOME", to_utf8(folder.path()));
  constexpr std::string_view kName = "PelmoraContractProbe";
  const Path lock = folder / "takeover.lock";
  const Path journal = folder / "takeover.journal";
  for (const std::string step : {"locked", "journaled", "written", "in-force"}) {
    ASSERT_TRUE(must(InternetSettings::open(environment, true)).write_text(kName, "before"));
    Command command = probe({"take-over", to_utf8(lock), to_utf8(journal), step});
    command.environment = environment;
    auto child = must(Child::start(command, {.output = true}));
    for (;;) {
      const auto line = must(child.read_line(ample_time()));
      ASSERT_TRUE(line) << step;
      if (*line == "at " + step) break;
    }
    child.kill_tree();
    EXPECT_TRUE(must(FileLock::try_acquire(lock))) << step;

    auto settings = must(InternetSettings::open(environment, true));
    const auto value = must(settings.read_text(kName));
    const bool journaled = std::filesystem::exists(journal);
    EXPECT_TRUE(value == "before" || (value == "after" && journaled)) << step;
    if (journaled) {
      EXPECT_EQ(folder.read("takeover.journal"), "before") << step;
      ASSERT_TRUE(settings.write_text(kName, folder.read("takeover.journal")));
      std::filesystem::remove(journal);
    }
    EXPECT_EQ(must(must(InternetSettings::open(environment, false)).read_text(kName)), "before");
  }
  ASSERT_TRUE(must(InternetSettings::open(environment, true)).remove(kName));
}

TEST(NetworkInterfaces, ListTheLoopbackAddress) {
  const auto addresses = must(list_interface_addresses());
  EXPECT_TRUE(std::ranges::any_of(addresses, [](const InterfaceAddress& entry) {
    return entry.address == "127.0.0.1" || entry.address == "::1";
  }));
}

TEST(AutoProxy, WithoutAConfigurationThereIsNoAnswer) {
  EXPECT_FALSE(find_proxy_for_url({}, "http://a.example/", "a.example"));
}

}  // namespace
}  // namespace pelmora::platform
