#include "features/proxy/system_proxy_takeover.h"

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/net/listener.h"
#include "core/platform/folders.h"
#include "core/platform/process.h"
#include "features/proxy/testing/flaky_settings.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::proxy {
namespace {

constexpr std::string_view kSettings = "config/internet-settings.reg";
constexpr std::string_view kJournal = ".pelmora/system-proxy-v2.json";
constexpr std::string_view kUserPac = "http://user.example/proxy.pac";

class TakeoverTest : public testing::Test {
 protected:
  void settings(std::string_view text) const { home.write(kSettings, text); }
  std::optional<std::string> auto_config_url() const {
    const json::Object fields = *must(list_system_proxy_snapshots(environment)).at(0).fields;
    const auto found = fields.find("AutoConfigURL");
    if (found == fields.end()) return std::nullopt;
    return std::string(*found->second.as_string());
  }
  SystemProxyGuard lock() const { return must(lock_system_proxy_records(home / ".pelmora")); }

  TempDir home;
  const platform::Environment environment = platform::Environment()
                                                .set("HOME", to_utf8(home.path()))
                                                .set("XDG_CONFIG_HOME", to_utf8(home / "config"));
  FlakySettings access{environment};
  std::optional<LocalePreflight> verdict;
  SystemProxyTakeover takeover{environment, access, [this] { return verdict; }};
};

TEST_F(TakeoverTest, PointsTheSettingsAtThePacFileAndGivesThemBack) {
  settings("\"ProxyOverride\"=\"<local>\"\n");
  auto guard = must(takeover.take_over(43128, std::nullopt));
  const std::string pac = *auto_config_url();
  EXPECT_TRUE(pac.starts_with("http://127.0.0.1:43128/pelmora-proxy.pac?lease=")) << pac;
  EXPECT_EQ(pac.size(),
            std::string_view("http://127.0.0.1:43128/pelmora-proxy.pac?lease=").size() + 36);
  const auto journal = must(json::parse<SystemProxyJournal>(home.read(kJournal)));
  EXPECT_EQ(journal.pac_url, pac);
  EXPECT_EQ(journal.previous.at(0).fields, json::Object{});

  EXPECT_EQ(takeover.take_over(43128, std::nullopt), std::unexpected(Reason(kBusy)));
  EXPECT_TRUE(takeover.restore(guard));
  EXPECT_EQ(auto_config_url(), std::nullopt);
  EXPECT_FALSE(home.has(kJournal));
  EXPECT_EQ(home.read(kSettings), "\"ProxyOverride\"=\"<local>\"\n");  // As it was.
}

TEST_F(TakeoverTest, LeavesAnotherProgramsProxyUnlessItIsAccepted) {
  settings("\"AutoConfigURL\"=\"" + std::string(kUserPac) + "\"\n");
  verdict = LocalePreflight{{{"system_pac", std::nullopt}}, "foreign_proxy"};
  EXPECT_EQ(takeover.take_over(1, std::nullopt), std::unexpected(Reason(kForeignProxy)));
  EXPECT_EQ(takeover.take_over(1, "proxy_software"), std::unexpected(Reason(kForeignProxy)));
  verdict.reset();
  // The preflight's verdict aside, what the takeover reads itself stops it.
  EXPECT_EQ(takeover.take_over(1, std::nullopt), std::unexpected(Reason(kForeignProxy)));
  EXPECT_EQ(auto_config_url(), kUserPac);

  auto guard = must(takeover.take_over(1, "foreign_proxy"));
  EXPECT_NE(auto_config_url(), kUserPac);
  EXPECT_TRUE(takeover.restore(guard));
  EXPECT_EQ(auto_config_url(), kUserPac);
}

TEST_F(TakeoverTest, ASettingThatTheUserChangedMeanwhileStaysTheirs) {
  settings("");
  auto guard = must(takeover.take_over(2, std::nullopt));
  settings("\"AutoConfigURL\"=\"" + std::string(kUserPac) + "\"\n");
  EXPECT_TRUE(takeover.restore(guard));
  EXPECT_EQ(auto_config_url(), kUserPac);
  EXPECT_FALSE(home.has(kJournal));
}

TEST_F(TakeoverTest, AFailedWriteIsUndoneAndAFailedUndoKeepsTheJournal) {
  settings("");
  access.failing_writes = 1;
  EXPECT_EQ(takeover.take_over(3, std::nullopt), std::unexpected(Reason(kNoPermission)));
  EXPECT_FALSE(home.has(kJournal));

  // The write takes, but the announcement of it fails, and so does that of the undo.
  access.failing_announcements = 2;
  access.failing_writes = 0;
  settings("");
  {
    auto guard = must(takeover.take_over(3, std::nullopt));
    access.failing_announcements = 2;
    EXPECT_FALSE(takeover.restore(guard));
    EXPECT_TRUE(home.has(kJournal));
    EXPECT_EQ(auto_config_url(), std::nullopt);  // The settings are back all the same.
  }
  // The guard's last try failed too, so the next start finds the journal and every scope as
  // saved: it deletes the journal and writes nothing.
  EXPECT_TRUE(home.has(kJournal));
  takeover.recover_at_startup();
  EXPECT_FALSE(home.has(kJournal));
}

TEST_F(TakeoverTest, AJournalThatCannotBeUsedBlocksEveryTakeover) {
  settings("");
  home.write(kJournal, "{}");
  EXPECT_EQ(takeover.take_over(4, std::nullopt), std::unexpected(Reason(kRecordFailed)));
  EXPECT_EQ(home.read(kJournal), "{}");
  EXPECT_EQ(auto_config_url(), std::nullopt);
}

TEST_F(TakeoverTest, AnEarlierVersionsJournalIsUndoneOnceItsProxyHasGone) {
  auto listener = must(net::Listener::bind(net::kLoopback, net::kAnyPort));
  const std::uint16_t port = listener.port();
  const std::string pac = "http://127.0.0.1:" + std::to_string(port) + "/pelmora-proxy.pac";
  settings("\"AutoConfigURL\"=\"" + pac + "\"\n");
  home.write(
      ".pelmora/system-proxy.json",
      R"({"pacUrl":")" + pac +
          R"(","previous":[{"service":"HKCU","url":"http://old.example/p.pac","enabled":true}]})");
  {
    auto guard = lock();
    EXPECT_EQ(takeover.recover_pending(guard), std::unexpected(Reason(kBusy)));
  }
  listener = must(net::Listener::bind(net::kLoopback, net::kAnyPort));  // Frees the port.
  takeover.recover_at_startup();
  EXPECT_EQ(auto_config_url(), "http://old.example/p.pac");
  EXPECT_FALSE(home.has(".pelmora/system-proxy.json"));
  EXPECT_FALSE(home.has(kJournal));
}

/// Another process that takes over the same settings and stops at `step`, where it waits.
platform::Child takeover_until(std::string_view step, const platform::Environment& environment) {
  const Path probe = must(platform::executable_path()).parent_path() / "system_proxy_probe";
  auto child =
      must(platform::Child::start({probe, {std::string(step)}, environment}, {.output = true}));
  const auto deadline = platform::Deadline::after(std::chrono::seconds(30));
  for (;;) {
    const auto line = must(child.read_line(deadline));
    if (!line) throw std::runtime_error("the probe ended before " + std::string(step));
    if (*line == "at " + std::string(step)) return child;
  }
}

// Whatever step a kill interrupts, the next start finds the settings as they were before, and the
// journal gone.
TEST_F(TakeoverTest, AKillAtAnyStepIsRepairedAtTheNextStart) {
  const std::string before = "\"ProxyOverride\"=\"<local>\"\n";
  for (const std::string_view step :
       {"list", "write", "read-back", "in-force", "read", "restore-write", "announce"}) {
    settings(before);
    const auto original = must(list_system_proxy_snapshots(environment));
    auto child = takeover_until(step, environment);
    child.kill_tree();
    takeover.recover_at_startup();
    EXPECT_EQ(must(list_system_proxy_snapshots(environment)), original) << step;
    EXPECT_FALSE(home.has(kJournal)) << step;
    EXPECT_TRUE(home.read(kSettings).ends_with(before)) << step;
  }
}

TEST_F(TakeoverTest, AnotherProcessIsBusyWhileATakeoverIsInForce) {
  settings("");
  auto child = takeover_until("in-force", environment);
  EXPECT_EQ(takeover.take_over(5, std::nullopt), std::unexpected(Reason(kBusy)));
  takeover.recover_at_startup();  // Silent: the holder is responsible.
  EXPECT_TRUE(home.has(kJournal));

  // The user sets a configuration of their own; the restore after the kill leaves it.
  settings("\"AutoConfigURL\"=\"" + std::string(kUserPac) + "\"\n");
  child.kill_tree();
  takeover.recover_at_startup();
  EXPECT_EQ(auto_config_url(), kUserPac);
  EXPECT_FALSE(home.has(kJournal));
}

// A kill in the middle of a journal save leaves its temporary file; the next start removes it,
// and nothing else of the folder, unless another holder of the lock may still be writing.
TEST_F(TakeoverTest, AStartRemovesTheTemporaryFileOfASaveCutShort) {
  settings("");
  const std::vector<std::string> kept = {".tmpAb3xY", ".tmpAb3xYz1", ".tmpAb-xYz", "tmpAb3xYz",
                                         ".tmpAb3xYz.json"};
  for (const std::string& name : kept) home.write(".pelmora/" + name, "other");
  home.write(".pelmora/.tmpQ7wErT", "cut short");
  {
    const SystemProxyGuard held = lock();
    takeover.recover_at_startup();
    EXPECT_TRUE(home.has(".pelmora/.tmpQ7wErT"));
  }
  takeover.recover_at_startup();
  EXPECT_FALSE(home.has(".pelmora/.tmpQ7wErT"));
  for (const std::string& name : kept) EXPECT_TRUE(home.has(".pelmora/" + name)) << name;
}

TEST(SystemProxyJournal, IsRefusedUnlessItIsOneOfOurs) {
  const TempDir home;
  const auto guard = must(lock_system_proxy_records(home.path()));
  EXPECT_EQ(lock_system_proxy_records(home.path()), std::unexpected(Reason(kBusy)));
  const std::string snapshot =
      R"({"auto":{"service":"HKCU","url":"","enabled":false},"foreign_enabled":false})";
  const auto load = [&](std::string_view version, std::string_view url, std::string_view previous) {
    home.write("system-proxy-v2.json", R"({"version":)" + std::string(version) + R"(,"pac_url":")" +
                                           std::string(url) + R"(","previous":[)" +
                                           std::string(previous) + "]}\n \r\n");
    return load_system_proxy_record(guard);
  };
  EXPECT_TRUE(must(load("2", "http://127.0.0.1:9/pelmora-proxy.pac", snapshot)));
  EXPECT_TRUE(must(load("2", "HTTP://127.0.0.1:9/pelmora-proxy.pac?lease=x", snapshot)));
  for (const auto& [version, url, previous] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"1", "http://127.0.0.1:9/pelmora-proxy.pac", snapshot},
           {"2", "http://127.0.0.1:9/pelmora-proxy.pac", ""},
           {"2", "http://localhost:9/pelmora-proxy.pac", snapshot},
           {"2", "http://127.0.0.1:80/pelmora-proxy.pac", snapshot},
           {"2", "http://127.0.0.1/pelmora-proxy.pac", snapshot},
           {"2", "https://127.0.0.1:9/pelmora-proxy.pac", snapshot},
           {"2", "http://127.0.0.1:9/pelmora-proxy.pac/", snapshot},
           {"2", "http://a@127.0.0.1:9/pelmora-proxy.pac", snapshot},
           {"2", "http://127.0.0.1:9/pelmora-proxy.pac#f", snapshot}}) {
    EXPECT_EQ(failure_of(load(version, url, previous)), "恢复登记格式无法识别") << url;
  }
  home.write("system-proxy-v2.json", "{}");
  EXPECT_TRUE(failure_of(load_system_proxy_record(guard)).starts_with("恢复登记无法读取: "));
  home.write("system-proxy-v2.json", "{} {}");
  EXPECT_TRUE(failure_of(load_system_proxy_record(guard)).starts_with("恢复登记无法读取: "));
}

TEST(SystemProxyJournal, IsReplacedWholeBesideAStaleTemporaryFile) {
  const TempDir home;
  const auto guard = must(lock_system_proxy_records(home.path()));
  home.write(".tmpAAAAAA", "stale");
  const SystemProxyJournal record{.pac_url = "http://127.0.0.1:9/pelmora-proxy.pac",
                                  .previous = {{.auto_proxy = {"HKCU", "", false}}}};
  ASSERT_TRUE(save_system_proxy_record(guard, record));
  EXPECT_EQ(must(load_system_proxy_record(guard)), record);
  EXPECT_EQ(home.read(".tmpAAAAAA"), "stale");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 3);
  ASSERT_TRUE(remove_system_proxy_record_file(guard.record_path));
  EXPECT_TRUE(remove_system_proxy_record_file(guard.record_path));
}

}  // namespace
}  // namespace pelmora::proxy
