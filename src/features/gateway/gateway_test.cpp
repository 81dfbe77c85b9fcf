// Starting, stopping and configuring the gateway, and what it does between requests.

#include <future>

#include "core/ipc/testing/call.h"
#include "core/net/listener.h"
#include "features/gateway/commands.h"
#include "features/gateway/testing/gateway_fixture.h"

namespace pelmora::gateway {
namespace {

using net::RawClient;
using testing::EndsWith;
using testing::MatchesRegex;
using testing::StartsWith;

class GatewayTest : public GatewayFixture {
 protected:
  GatewayTest() {
    gateway.emplace(settings, Neighbours{routes, notifier, events, clock});
    register_commands(commands, *gateway);
  }

  /// The answer as JSON text, or the failure's message.
  std::string call(std::string_view command, std::string_view arguments = "{}") {
    const auto answer = ipc::call(commands, command, arguments);
    return answer ? json::to_text(*answer) : answer.error().message;
  }

  CodexProxyStatus start_bare(std::uint16_t port = net::kAnyPort) {
    return must(gateway->start({{.preferred_port = port}}));
  }

  ipc::Commands commands;
};

TEST_F(GatewayTest, BeginsEachRunAnew) {
  const std::string stopped = json::to_text(gateway->status());
  EXPECT_EQ(stopped, R"({"running":false,"port":null,"localToken":null,"generation":null,)"
                     R"("upstreamConfigured":false,"requestsTotal":0,"requestsActive":0,)"
                     R"("maxConcurrency":null})");

  const CodexProxyStatus first = start_bare();
  EXPECT_THAT(*first.local_token, MatchesRegex("pelmoralocal-[0-9a-f]{64}"));
  must(gateway->set_upstream_override(relay_config()));
  EXPECT_EQ(post("/v1/responses").status, 404);  // The relay's answer.

  EXPECT_EQ(call("stop_codex_proxy_cmd"), "null");
  EXPECT_EQ(call("stop_codex_proxy_cmd"), "null");
  EXPECT_EQ(json::to_text(gateway->status()), stopped);
  EXPECT_EQ(call("codex_proxy_recent_events"), "[]");

  const CodexProxyStatus second = start_bare(*first.port);
  EXPECT_EQ(second.port, first.port);
  EXPECT_NE(second.generation, first.generation);
  EXPECT_NE(second.local_token, first.local_token);
  EXPECT_EQ(post("/v1/responses").status, 503);
  EXPECT_EQ(end_event(1)["error"], "proxy_not_ready");
  EXPECT_EQ(end_event(1)["id"], 1);
}

TEST_F(GatewayTest, ReusesItsOwnTokenFromCodexsSignInFile) {
  const auto token_after = [&](std::string_view file) {
    folder.write("codex/auth.json", file);
    gateway->stop();
    return *start_bare().local_token;
  };
  EXPECT_EQ(token_after(R"({"OPENAI_API_KEY":"pelmoralocal-old"})"), "pelmoralocal-old");
  EXPECT_EQ(token_after(R"({"OPENAI_API_KEY":"sk-mine"})").size(), 77U);
  EXPECT_EQ(token_after("{").size(), 77U);
}

TEST_F(GatewayTest, ASecondStartOnlyReplacesTheDefaultUpstream) {
  const auto refused = R"({"options":{"upstream":["http://relay.example/v1","key"]}})";
  EXPECT_EQ(call("start_codex_proxy", refused), "上游地址不合法，已拒绝启动");
  const CodexProxyStatus first = start_bare();
  EXPECT_EQ(call("start_codex_proxy", refused), "上游地址不合法，已拒绝更新");
  EXPECT_FALSE(must(gateway->start({})).upstream_configured);

  const auto second = must(gateway->start({{.preferred_port = 1, .upstream = service_config()}}));
  EXPECT_EQ(second.port, first.port);
  EXPECT_EQ(second.generation, first.generation);
  EXPECT_TRUE(second.upstream_configured);
}

TEST_F(GatewayTest, DoesNotStartWhileTheProxySettingsCannotBeServed) {
  settings.network.proxy_for = [](const net::Url&) -> Result<std::optional<net::Url>> {
    return fail("网络代理设置无法使用");
  };
  gateway.emplace(settings, Neighbours{routes, notifier, events, clock});
  for (auto upstream : {std::optional(service_config()), std::optional<ProxyUpstreamConfig>()}) {
    const std::uint16_t port = must(net::Listener::bind(net::kLoopback, net::kAnyPort)).port();
    const auto started = gateway->start({{.preferred_port = port, .upstream = upstream}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "初始化上游连接失败");
    EXPECT_FALSE(gateway->status().running);
    // Nothing is left listening.
    EXPECT_TRUE(net::Listener::bind(net::kLoopback, port));
  }
}

TEST_F(GatewayTest, TriesATakenPortThreeTimesAndThenTakesAnother) {
  for (const bool freed_in_time : {true, false}) {
    std::optional taken = must(net::Listener::bind(net::kLoopback, net::kAnyPort));
    const std::uint16_t port = taken->port();
    auto started = std::async(std::launch::async, [&] { return start_bare(port); });
    clock.wait_for_sleepers();
    clock.advance(300ms);
    clock.wait_for_sleepers();
    if (freed_in_time) taken.reset();
    clock.advance(300ms);
    EXPECT_EQ(started.get().port == port, freed_in_time);
    gateway->stop();
  }
}

TEST_F(GatewayTest, AnswersHealthChecksWithoutATokenOrATrace) {
  const CodexProxyStatus status = start_bare();
  EXPECT_EQ(
      fetch(request("GET", "/healthz", "", {{"authorization", "none"}})).body,
      R"({"generation":")" + *status.generation + R"(","ok":true,"upstreamConfigured":false})");
  EXPECT_EQ(post("/healthz").status, 405);
  // A page that points its own name at this machine learns nothing, on any path.
  for (const std::string_view path : {"/healthz", "/v1/responses", "/nowhere"}) {
    EXPECT_EQ(fetch(request("GET", path, "", {{"host", "rebound.example"}})).status, 421) << path;
  }
  EXPECT_TRUE(gateway->recent_events().empty());
}

TEST_F(GatewayTest, ChecksAConfigurationBeforeItLooksForTheGateway) {
  const struct {
    std::string_view command, arguments, answer;
  } cases[] = {
      {"update_codex_proxy_upstream", R"({"config":["ftp://a","k"]})",
       "上游地址不合法，已拒绝更新"},
      {"update_codex_proxy_upstream", R"({"config":["https://a",""]})", "本地代理未在运行"},
      {"set_codex_proxy_upstream_override", R"({"config":["http://a",""]})",
       "自定义 API 地址不合法，已拒绝更新"},
      {"set_codex_proxy_upstream_override", R"({"config":["https://a"," "]})",
       "自定义中转配置不完整，已拒绝更新"},
      {"set_codex_proxy_upstream_override", R"({"config":["https://a","k",""]})",
       "自定义中转配置不完整，已拒绝更新"},
      {"set_codex_proxy_upstream_override", "{}", "本地代理未在运行"},
      {"set_codex_catalog_routes", R"({"routes":[[" "]]})", "线路标识为空，已拒绝更新"},
      {"set_codex_catalog_routes", R"({"routes":[["a--b"]]})", "线路标识不合法，已拒绝更新"},
      {"set_codex_catalog_routes", R"({"routes":[["a:b"]]})", "线路标识不合法，已拒绝更新"},
      {"set_codex_catalog_routes", R"({"routes":[["a"],["b"],["a"]]})", "线路标识重复，已拒绝更新"},
      {"set_codex_catalog_routes", R"({"routes":[["a"],["a",["https://a",""]]]})",
       "自定义中转配置不完整，已拒绝更新"},
      {"set_codex_catalog_routes", R"({"routes":[["a-b"],[" a-b",["https://a","k","m"]]]})",
       "本地代理未在运行"},
  };
  for (const auto& [command, arguments, answer] : cases) {
    EXPECT_EQ(call(command, arguments), answer) << arguments;
  }
}

TEST_F(GatewayTest, KeepsTheLastHundredStartsAndEnds) {
  start();
  for (int i = 0; i < 60; ++i) post("/v1/responses");
  const auto recent = gateway->recent_events();
  ASSERT_EQ(recent.size(), 100U);
  EXPECT_EQ(std::pair(recent.front().id, recent.front().kind), std::pair(60UL, EventKind::End));
  EXPECT_EQ(std::pair(recent.back().id, recent.back().kind), std::pair(11UL, EventKind::Start));
}

TEST_F(GatewayTest, AStopLetsARequestFinishAndTakesNoNewOne) {
  settings.drain_limit = 10min;
  start();
  const std::uint16_t port = *gateway->status().port;
  auto reply = service.reply_live();
  auto client = post_raw("/v1/responses");
  service_request();

  std::jthread stopping([&] { gateway->stop(); });
  EXPECT_TRUE(eventually([&] { return !RawClient::can_connect(port); }));
  EXPECT_FALSE(gateway->is_running());
  reply.send("done").finish();
  EXPECT_THAT(client.read_to_end(), EndsWith("done\r\n0\r\n\r\n"));
}

TEST_F(GatewayTest, AStopCutsOffWhatOutlastsTheDrain) {
  settings.drain_limit = 20ms;
  start();
  auto endless = service.reply_live();
  auto reading = post_raw("/v1/responses");
  endless.send("data: 1\n\n");
  reading.read_until("data: 1\n\n\r\n");
  auto unanswered = service.reply_live();
  auto waiting = post_raw("/v1/responses");
  service_request(1);

  gateway->stop();
  EXPECT_EQ(events_of_kind("end").size(), 2U);
  EXPECT_EQ(reading.read_to_end(), "");
  EXPECT_EQ(waiting.read_to_end(), "");
  EXPECT_TRUE(endless.wait_until_abandoned() && unanswered.wait_until_abandoned());
}

TEST_F(GatewayTest, RemindsOfTheCatalogEveryFiveMinutes) {
  start_bare();
  const auto reminders_after = [&](Duration time) {
    await_periodic_jobs();
    clock.advance(time);
    await_periodic_jobs();
    return events.payloads("codex-catalog-refresh-due").size();
  };
  EXPECT_EQ(reminders_after(299s), 0U);
  EXPECT_EQ(reminders_after(1s), 1U);
  EXPECT_EQ(reminders_after(300s), 2U);
}

TEST_F(GatewayTest, ProbesARelayAsCodexWould) {
  const auto probe = [&](std::string_view model) {
    return must(ipc::call(commands, "probe_relay_via_proxy",
                          json::to_text(json::Object{{"model", model}})));
  };
  EXPECT_EQ(probe("m")["proxyRunning"], false);

  start_bare();
  must(gateway->set_upstream_override(relay_config()));
  relay.reply({.headers = {{"x-request-id", "r1"}, {"x-pelmora-gate", "g"}}, .body = "pong"});
  EXPECT_EQ(probe(" "), must(json::parse(R"({"proxyRunning":true,"localUnreachable":false,
    "status":200,"failure":null,"gate":"g","errorType":null,"detail":null,"requestId":"r1",
    "rawError":null})")));
  EXPECT_EQ(relay.request().body,
            R"({"input":"ping","max_output_tokens":16,"model":"gpt-5.6-sol","stream":false})");

  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "错";
  relay.reply({.status = 403, .body = long_text});
  EXPECT_EQ(probe(" m ")["detail"], long_text.substr(0, 600 * 3));

  relay.stop();
  const json::Value down = probe("m");
  EXPECT_EQ(down["status"], 502);
  EXPECT_EQ(down["failure"], "net_refused");
  EXPECT_EQ(down["errorType"], "upstream_unreachable");
  EXPECT_THAT(*down["rawError"].as_string(), StartsWith("upstream_unreachable: "));
}

}  // namespace
}  // namespace pelmora::gateway
