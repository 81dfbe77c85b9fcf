/*
 * Checks the registration on two levels: the edits of the configuration as text in and text out,
 * and whole syncs against a scripted hub and a temporary Codex home. The entry tests compare exact
 * text, so key order, comments and the user's own sections are covered too. The fixture tests
 * follow an entry from `sync` to `cleanup` and through the failures between them. The last test
 * uses separate primary and backup servers to show that the endpoint choice survives from one sync
 * to the next.
 */
#include "features/hub/codex_tools.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/net/testing/scripted_server.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "features/hub/prompts.h"
#include "support/expect.h"

namespace pelmora::hub {
namespace {

using net::Reply;
using net::ScriptedServer;

constexpr std::string_view kKey = "pm-0123456789abcdef0123";

// `route_state_dev` keeps its default of false, which is the "0" in `kEntry`.
const HubEntrySettings kSettings{.program = "/opt/pelmora/pelmora",
                                 .relay_url = "https://primary.example/remote-ws",
                                 .route_state_path = "/data/network-route.json"};

// The exact text of a fresh entry. A change to the members, their order or their values in
// `hub_mcp_install_config` has to be made here as well.
const std::string kEntry =
    "[mcp_servers.morapel_hub]\n"
    "command = \"/opt/pelmora/pelmora\"\n"
    "args = [\"--hub-mcp\"]\n"
    "env = { MORAPEL_HUB_MANAGED = \"1\", MORAPEL_HUB_RELAY_URL = "
    "\"https://primary.example/remote-ws\", MORAPEL_ROUTE_STATE_DEV = \"0\", "
    "MORAPEL_ROUTE_STATE_PATH = \"/data/network-route.json\", MORAPEL_HUB_API_KEY = "
    "\"pm-0123456789abcdef0123\" }\n"
    "enabled = true\n"
    "required = false\n"
    "startup_timeout_sec = 10\n"
    "tool_timeout_sec = 330\n"
    "enabled_tools = [\"list_teammates\", \"ask_teammate\", \"get_teammate_query\"]\n";

std::string installed(std::string text) {
  toml::Document document = must(toml::Document::parse(std::move(text)));
  must(hub_mcp_install_config(document, kSettings, kKey));
  return document.text();
}

std::string removed(std::string text) {
  toml::Document document = must(toml::Document::parse(std::move(text)));
  must(hub_mcp_remove_config(document));
  return document.text();
}

// No `[mcp_servers]` header is expected, since the parent table is only implied. Removing the sole
// entry empties that table, which then goes too, leaving an empty text.
TEST(HubEntryTest, WritesTheEntryAsASectionOfItsOwn) {
  EXPECT_EQ(installed(""), kEntry);
  EXPECT_EQ(removed(kEntry), "");
}

// The time limit changes from 1 to 330 in its old place, ahead of the user's `note`. `EXTRA` is
// lost because `env` is replaced as a whole.
TEST(HubEntryTest, KeepsWhatTheUserWroteAndRewritesOurKeysInPlace) {
  const std::string before =
      "# mine\nmodel = \"m\"\n\n[mcp_servers.morapel_hub]\ntool_timeout_sec = 1\n"
      "note = \"mine\"\nenv = { MORAPEL_HUB_MANAGED = \"1\", EXTRA = \"x\" }\n\n"
      "[mcp_servers.other]\ncommand = \"x\"\n";
  const std::string after = installed(before);
  EXPECT_TRUE(
      after.starts_with("# mine\nmodel = \"m\"\n\n[mcp_servers.morapel_hub]\n"
                        "tool_timeout_sec = 330\nnote = \"mine\"\nenv = { "))
      << after;
  EXPECT_EQ(after.find("EXTRA"), std::string::npos);
  EXPECT_NE(after.find("[mcp_servers.other]\ncommand = \"x\"\n"), std::string::npos);
  // `note` goes with the entry that holds it; the other server keeps `mcp_servers` from being
  // dropped.
  EXPECT_EQ(removed(after), "# mine\nmodel = \"m\"\n\n[mcp_servers.other]\ncommand = \"x\"\n");
}

TEST(HubEntryTest, PutsBackTheInlineEnvironmentOfAnEntryThatCodexHasRewritten) {
  // As Codex writes an entry back after an edit of its own: the environment as a section, its
  // keys sorted, the time limits as floats and the defaults left out.
  const std::string rewritten =
      "model = \"m\"\n\n"
      "[mcp_servers.morapel_hub]\n"
      "command = \"/opt/pelmora/pelmora\"\n"
      "args = [\"--hub-mcp\"]\n"
      "startup_timeout_sec = 10.0\n"
      "tool_timeout_sec = 330.0\n"
      "enabled_tools = [\"list_teammates\", \"ask_teammate\", \"get_teammate_query\"]\n\n"
      "[mcp_servers.morapel_hub.env]\n"
      "MORAPEL_HUB_API_KEY = \"pm-0123456789abcdef0123\"\n"
      "MORAPEL_HUB_MANAGED = \"1\"\n"
      "MORAPEL_HUB_RELAY_URL = \"https://primary.example/remote-ws\"\n"
      "MORAPEL_ROUTE_STATE_DEV = \"0\"\n"
      "MORAPEL_ROUTE_STATE_PATH = \"/data/network-route.json\"\n\n"
      "[mcp_servers.mine]\n"
      "command = \"echo\"\n";
  const std::string after = installed(rewritten);
  // Runs from `env = ` to the end of `kEntry`; the expectation below cuts it after its first line
  // break. `env`, `enabled` and `required` are expected after `enabled_tools` because the entry
  // has none of them once the section is removed, so they are added at its end in member order.
  const std::string env = kEntry.substr(kEntry.find("env = "));
  EXPECT_NE(after.find("enabled_tools = [\"list_teammates\", \"ask_teammate\", "
                       "\"get_teammate_query\"]\n" +
                       env.substr(0, env.find('\n') + 1) + "enabled = true\nrequired = false\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("[mcp_servers.morapel_hub.env]"), std::string::npos) << after;
  // The floats 10.0 and 330.0 become integers again, in place.
  EXPECT_NE(after.find("startup_timeout_sec = 10\ntool_timeout_sec = 330\n"), std::string::npos);
  EXPECT_EQ(removed(after), "model = \"m\"\n\n[mcp_servers.mine]\ncommand = \"echo\"\n");
}

TEST(HubEntryTest, RefusesAnEntryOrATableThatIsNotOurs) {
  // Two entries under our name without the mark "1", then an inline `mcp_servers` and one that is
  // no table.
  const struct {
    std::string text;
    std::string refusal;
  } cases[] = {
      {"[mcp_servers.morapel_hub]\ncommand = \"mine\"\n",
       "当前工具已存在同名 MCP 配置，未覆盖您原有的设置。"},
      {"[mcp_servers.morapel_hub]\nenv = { MORAPEL_HUB_MANAGED = \"2\" }\n",
       "当前工具已存在同名 MCP 配置，未覆盖您原有的设置。"},
      {"mcp_servers = { morapel_hub = { command = \"x\" } }\n",
       "本机配置中的 mcp_servers 格式无效。"},
      {"mcp_servers = 1\n", "本机配置中的 mcp_servers 格式无效。"},
  };
  for (const auto& c : cases) {
    toml::Document document = must(toml::Document::parse(c.text));
    EXPECT_EQ(failure_of(hub_mcp_install_config(document, kSettings, kKey)), c.refusal) << c.text;
    // Removal succeeds on each of these texts and leaves it unchanged to the byte.
    EXPECT_EQ(removed(c.text), c.text);
  }
  // An empty document passes the checks on entries, so the empty program path in the default
  // settings is what fails.
  toml::Document document;
  EXPECT_EQ(failure_of(hub_mcp_install_config(document, {}, kKey)), "无法定位 Pelmora 程序文件。");
}

TEST(HubEntryTest, TellsAnOlderEntryOfOursFromTheUsers) {
  const std::string legacy =
      "[mcp_servers.ask_teammate]\nargs = [\"--hub-mcp\"]\n"
      "env = { MORAPEL_HUB_RELAY_URL = \"u\", MORAPEL_HUB_API_KEY = \"k\" }\n";
  // Equality with the whole of `kEntry` also shows that nothing of the older entry is left.
  EXPECT_EQ(installed(legacy), kEntry);
  EXPECT_EQ(removed(legacy), "");
  // The argument alone does not make an entry ours, as both hub variables are missing.
  const std::string users = "[mcp_servers.ask_teammate]\nargs = [\"--hub-mcp\"]\n";
  EXPECT_EQ(removed(users), users);
  // Without the legacy rule, only the mark counts.
  const toml::Document unmarked = must(toml::Document::parse(legacy));
  EXPECT_FALSE(hub_entry_is_managed(unmarked["mcp_servers"]["ask_teammate"], false));
  EXPECT_TRUE(hub_entry_is_managed(unmarked["mcp_servers"]["ask_teammate"], true));
}

// `tools_` refers to `home_.config`, so `home_` has to be declared first: it is then built earlier
// and destroyed later. One server stands for both endpoints, and the development flag is true.
class HubCodexToolsTest : public testing::Test {
 protected:
  codex::TestCodexHome home_;
  ScriptedServer hub_;
  HubCodexTools tools_{home_.config,
                       {hub_.url(), hub_.url()},
                       Path("/opt/pelmora/pelmora"),
                       home_ / "network-route.json",
                       true,
                       {},
                       {}};
};

TEST_F(HubCodexToolsTest, RegistersTheServerAndThePromptsOfTheDirectory) {
  hub_.reply_by([](const net::RecordedRequest&) {
    return Reply::json(R"({"workspace":{"name":"W"},"hubOnline":true,"sources":[
      {"id":"s1","name":"Sales Team / 2025","version":"1","syncedAt":"t","online":true}]})");
  });
  const HubToolsStatus status = must(tools_.sync(std::string(kKey)));
  EXPECT_TRUE(status.directory_synced);
  EXPECT_EQ(status.source_count, 1u);
  // One source gives two names: the general prompt comes first, then one for the source. "Sales
  // Team / 2025" becomes `sales-team-2025`, with " / " reduced to a single hyphen.
  EXPECT_EQ(status.prompt_names,
            (std::vector<std::string>{"/prompts:ask-team", "/prompts:ask-sales-team-2025"}));
  EXPECT_EQ(hub_.request(0).path, "/remote-ws/hub/directory");
  EXPECT_EQ(hub_.request(0).headers.get("authorization"), "Bearer " + std::string(kKey));
  // The key reaches the relay through an environment object, not this process's variables. The
  // check needs a test run that does not have the variable set itself.
  EXPECT_FALSE(std::getenv("MORAPEL_HUB_API_KEY"));
  const std::string config = home_.read("config.toml");
  EXPECT_NE(config.find("MORAPEL_ROUTE_STATE_DEV = \"1\""), std::string::npos);
  EXPECT_NE(config.find("MORAPEL_HUB_RELAY_URL = \"" + hub_.url() + "/remote-ws\""),
            std::string::npos);

  must(tools_.cleanup());
  // Our entry was all that the file held.
  EXPECT_EQ(home_.read("config.toml"), "");
  EXPECT_FALSE(home_.has("prompts/ask-team.md"));
  EXPECT_FALSE(home_.has("prompts/.pelmora-hub-prompts.json"));
}

TEST_F(HubCodexToolsTest, KeepsTheEntryAndTheOldPromptsWhenTheDirectoryIsUnreachable) {
  // Only the manifest is written, not the prompt it lists, so the name expected below can come
  // only from the manifest.
  home_.write("prompts/.pelmora-hub-prompts.json", R"({"version":1,"files":["ask-team.md"]})");
  hub_.stop();
  const HubToolsStatus status = must(tools_.sync(std::string(kKey)));
  EXPECT_FALSE(status.directory_synced);
  EXPECT_EQ(status.source_count, 0u);
  EXPECT_EQ(status.prompt_names, std::vector<std::string>{"/prompts:ask-team"});
  EXPECT_NE(home_.read("config.toml").find("[mcp_servers.morapel_hub]"), std::string::npos);
}

TEST_F(HubCodexToolsTest, FailsForAKeyThatNoEnvironmentCanHoldAfterWritingTheEntry) {
  // The NUL is built by count because a string literal converted to `std::string` would end at it.
  // The key still passes the identity check, as the failure is the later one.
  const std::string key = std::string(kKey) + std::string(1, '\0') + "x";
  EXPECT_EQ(failure_of(tools_.sync(key)), "配置团队查询工具的任务未能完成。");
  EXPECT_NE(home_.read("config.toml").find("[mcp_servers.morapel_hub]"), std::string::npos);
  // `sync` returns before it makes a relay, so the hub sees no request.
  EXPECT_EQ(hub_.requests().size(), 0u);
}

TEST_F(HubCodexToolsTest, RefusesAKeyThatIsNoTeamIdentityAndCleansUpNothingQuietly) {
  // The first key has 16 characters after the prefix where `kKey` has 20; the second has the
  // length of `kKey` but another prefix.
  for (const std::string key : {"pm-0123456789abcdef", "xx-0123456789abcdef0123"}) {
    EXPECT_EQ(failure_of(tools_.sync(key)), "团队查询身份无效，请刷新连接后重试。") << key;
  }
  // The key is checked before the edit, which would otherwise create the file.
  EXPECT_FALSE(home_.has("config.toml"));
  // A missing file counts as done for `cleanup`, which does not create one either.
  must(tools_.cleanup());
  EXPECT_FALSE(home_.has("config.toml"));
  // An array that never closes makes both operations fail to parse, and each reports it in its own
  // words.
  home_.write("config.toml", "a = [\n");
  EXPECT_EQ(failure_of(tools_.cleanup()), "本机配置格式无效，未清理团队查询工具。");
  EXPECT_EQ(failure_of(tools_.sync(std::string(kKey))), "本机配置格式无效，未写入团队查询工具。");
}

TEST(HubCodexToolsRelay, KeepsTheBackupForTheNextSyncAndItsReportGoesOut) {
  codex::TestCodexHome home;
  ScriptedServer primary;
  ScriptedServer backup;
  // Two cut replies are scripted, though only one should be used: a second sync that tried the
  // primary again would show in the request count below.
  primary.reply_live().cut();
  primary.reply_live().cut();
  backup.reply_by([](const net::RecordedRequest& request) {
    if (request.path == "/api/log/client") return Reply::json("{}");
    return Reply::json(R"({"workspace":{"name":"W"},"hubOnline":true,"sources":[]})");
  });
  HubCodexTools tools{home.config,
                      {primary.url(), backup.url()},
                      Path("/opt/pelmora/pelmora"),
                      home / "network-route.json",
                      true,
                      {},
                      {}};
  // Both syncs go through the same `tools`, whose relay state remembers the switch. A new object
  // would start with a state of its own.
  for (int sync = 0; sync < 2; ++sync) {
    EXPECT_TRUE(must(tools.sync(std::string(kKey))).directory_synced) << sync;
  }
  // The report runs on a thread of its own, which a sync does not wait for.
  const auto reports = [&backup] {
    return std::ranges::count_if(backup.requests(), [](const net::RecordedRequest& request) {
      return request.path == "/api/log/client";
    });
  };
  // Waits at most 200 times 10 ms, about two seconds, and stops at the first report.
  for (int i = 0; i < 200 && reports() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reports(), 1);
  // The first sync tried the primary once and moved to the backup; the second went straight to the
  // backup.
  EXPECT_EQ(primary.requests().size(), 1u);
}

}  // namespace
}  // namespace pelmora::hub
