#include "features/codex/locale_fix/locale_fix.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "core/net/testing/raw_client.h"
#include "core/net/testing/tunnel_server.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

using proxy::LocalePreflight;

class LocaleFixTest : public testing::Test {
 protected:
  LocaleFixTest() { home.write("config/internet-settings.reg", ""); }

  std::vector<std::string> stages() const {
    std::vector<std::string> names;
    for (const json::Value& payload : events.payloads("codex-locale-fix")) {
      names.emplace_back(*payload.as_object()->at("stage").as_string());
    }
    return names;
  }
  bool settings_are_ours() const {
    return home.read("config/internet-settings.reg").contains("pelmora-proxy.pac");
  }
  /// What the app does once restarted: it opens a tunnel to the ChatGPT site.
  Result<> reach_the_site() const {
    const std::string file = home.read("config/internet-settings.reg");
    const auto at = file.find("127.0.0.1:") + 10;
    const auto port =
        static_cast<std::uint16_t>(std::stoi(file.substr(at, file.find('/', at) - at)));
    net::RawClient client(port);
    client.send("CONNECT chatgpt.com:443 HTTP/1.1\r\n\r\n");
    if (client.read_head() != "HTTP/1.1 200 Connection Established\r\n\r\n")
      return fail("no tunnel");
    return {};
  }

  TempDir home;
  const platform::Environment environment = platform::Environment()
                                                .set("HOME", to_utf8(home.path()))
                                                .set("XDG_CONFIG_HOME", to_utf8(home / "config"));
  proxy::SystemProxySettings settings{environment};
  std::optional<LocalePreflight> verdict;
  proxy::SystemProxyTakeover takeover{environment, settings, [this] { return verdict; }};
  proxy::ForwardProxy forward{
      {.takeover = takeover,
       .network = {},
       .remote_ws_url = [](std::string_view base) { return std::string(base); },
       .chatgpt_domain = "chatgpt.com",
       .default_port = 0}};
  net::TunnelServer tunnel{{.forward_to = 9, .protocol = "auth.token"}};
  ipc::RecordedEvents events;
  bool installed = true;
  std::function<Result<>()> restart = [this] { return reach_the_site(); };
  std::function<void()> probing;
  LocaleFix fix{
      {.forward_proxy = forward,
       .app = {.installed = [this] { return installed; }, .restart = [this] { return restart(); }},
       .probe =
           [this] {
             if (probing) probing();
             return verdict;
           },
       .local = [this] { return verdict; },
       .events = events,
       .timings = {.wait_for_traffic = std::chrono::milliseconds(300),
                   .settle = std::chrono::milliseconds(10),
                   .poll = std::chrono::milliseconds(10)}}};
  const proxy::TunnelConfig config{tunnel.url(), "token", "device"};
};

TEST_F(LocaleFixTest, RoutesTheAppThroughTheTunnelUntilTheUserConfirms) {
  EXPECT_EQ(must(fix.run(config, std::nullopt)),
            (LocaleFixProxyStatus{.ok = true, .awaiting_confirmation = true}));
  EXPECT_EQ(stages(),
            (std::vector<std::string>{"checking", "proxy", "restart", "waiting", "settling"}));
  EXPECT_TRUE(settings_are_ours());
  ASSERT_TRUE(fix.finish());
  EXPECT_FALSE(settings_are_ours());
  EXPECT_EQ(json::to_text(LocaleFixProxyStatus{.ok = true, .awaiting_confirmation = true}),
            R"({"ok":true,"reason":null,"systemProxyReason":null,"detected":[],)"
            R"("canOverride":false,"awaitingConfirmation":true})");
}

TEST_F(LocaleFixTest, StopsAtAVerdictUntilTheUserAcceptsIt) {
  verdict = LocalePreflight{{{"proxy_software", "clash.exe"}}, "proxy_software"};
  const auto stopped = must(fix.run(config, std::nullopt));
  EXPECT_EQ(json::to_text(stopped),
            R"({"ok":false,"reason":"proxy_not_applied","systemProxyReason":"proxy_software",)"
            R"("detected":[{"kind":"proxy_software","name":"clash.exe"}],"canOverride":true,)"
            R"("awaitingConfirmation":false})");
  EXPECT_EQ(must(fix.run(config, "virtual_network")).system_proxy_reason, "proxy_software");
  EXPECT_FALSE(settings_are_ours());
  EXPECT_TRUE(must(fix.run(config, "proxy_software")).ok);
  ASSERT_TRUE(fix.finish());
}

TEST_F(LocaleFixTest, GivesTheSettingsBackWhenTheAppSendsNothing) {
  restart = [] { return Result<>(); };
  EXPECT_EQ(must(fix.run(config, std::nullopt)), LocaleFixProxyStatus{.reason = "no_traffic"});
  EXPECT_EQ(stages().back(), "restoring");
  EXPECT_FALSE(settings_are_ours());

  restart = [] { return Result<>(fail("启动失败: 找不到程序")); };
  EXPECT_EQ(failure_of(fix.run(config, std::nullopt)), "启动失败: 找不到程序");
  EXPECT_FALSE(settings_are_ours());

  installed = false;
  EXPECT_EQ(must(fix.run(config, std::nullopt)), LocaleFixProxyStatus{.reason = "not_installed"});
}

TEST_F(LocaleFixTest, AQuitBeginsNothingMoreAndGivesTheSettingsBack) {
  bool restarted = false;
  restart = [&] {
    restarted = true;
    return reach_the_site();
  };
  std::stop_source during_checks;
  probing = [&] { during_checks.request_stop(); };
  EXPECT_EQ(failure_of(fix.run(config, std::nullopt, during_checks.get_token())), "应用正在退出");
  EXPECT_EQ(stages(), std::vector<std::string>{"checking"});
  EXPECT_FALSE(restarted);
  EXPECT_FALSE(settings_are_ours());

  probing = nullptr;
  std::stop_source while_waiting;
  restart = [&] {
    while_waiting.request_stop();
    return Result<>();
  };
  EXPECT_EQ(failure_of(fix.run(config, std::nullopt, while_waiting.get_token())), "应用正在退出");
  EXPECT_EQ(stages().back(), "restoring");
  EXPECT_FALSE(settings_are_ours());
}

TEST_F(LocaleFixTest, RunsOneFixAtATime) {
  std::string second;
  restart = [&] {
    std::thread([&] { second = failure_of(fix.run(config, std::nullopt)); }).join();
    return reach_the_site();
  };
  EXPECT_TRUE(must(fix.run(config, std::nullopt)).ok);
  EXPECT_EQ(second, "修复正在进行中,请稍候");
  ASSERT_TRUE(fix.finish());
}

TEST_F(LocaleFixTest, AReasonOfTheTakeoverIsNotOneToOverride) {
  const auto held = must(proxy::lock_system_proxy_records(home / ".pelmora"));
  EXPECT_EQ(must(fix.run(config, std::nullopt)),
            (LocaleFixProxyStatus{.reason = "proxy_not_applied", .system_proxy_reason = "busy"}));
}

}  // namespace
}  // namespace pelmora::codex
