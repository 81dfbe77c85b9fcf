#include <future>
#include <limits>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/call.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/net/listener.h"
#include "core/net/testing/scripted_server.h"
#include "features/routes/commands.h"
#include "features/routes/testing/route_setup.h"
#include "support/expect.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace pelmora::routes {
namespace {

using net::Reply;
using net::ScriptedServer;

const std::string kA = "https://dev.example";
const std::string kB = "https://dev.example:8443";
const net::ProxyRule kDirect = [](const net::Url&) -> Result<std::optional<net::Url>> {
  return std::nullopt;
};
const net::ProxyRule kUnusableProxy = [](const net::Url&) -> Result<std::optional<net::Url>> {
  return fail("网络代理设置无法使用");
};

class RoutesTest : public testing::Test {
 protected:
  RoutesTest() { register_commands(commands, routes); }

  RouteState after_restart() {
    RouteStore restarted(data.path(), store.rules(), events);
    restarted.load();
    return restarted.snapshot();
  }

  std::size_t announcements() const {
    return events.payloads("desktop-network-route-changed").size();
  }

  Result<json::Value> fetch(json::Object arguments) {
    arguments.merge(json::Object{{"method", "GET"},
                                 {"headers", json::Object{}},
                                 {"timeoutMs", 30'000},
                                 {"useActiveRoute", true}});
    return ipc::call(commands, "desktop_route_fetch", json::to_text(arguments));
  }

  static void answer_health(ScriptedServer& server, std::string body = R"({"ok":true})") {
    server.reply_by([body](const auto&) { return Reply::json(body); });
  }

  TempDir data;
  ManualClock clock;
  ipc::RecordedEvents events;
  ScriptedServer first, second;
  Product product{.development = true,
                  .service = {.storage_origin = second.url(), .development_host = "dev.example"}};
  Routes routes{product, data.path(), {}, clock, events};
  RouteStore& store = routes.store;
  RouteSelector& selector = routes.selector;
  const CatalogSource& catalog = routes.catalog;
  ipc::Commands commands;
};

TEST_F(RoutesTest, AppliesAChoiceOnlyAtTheCurrentRevision) {
  const auto preferences = preferences_for({kA, kB});
  EXPECT_EQ(must(store.configure(kB, preferences, 0)).status, Outcome::Applied);
  const auto late = must(store.configure(kA, preferences, 0));
  EXPECT_EQ(late.status, Outcome::Superseded);
  EXPECT_EQ(late.state.token(), (RouteToken{kB, 1}));
  EXPECT_EQ(after_restart().token(), (RouteToken{kB, 1}));
  EXPECT_EQ(announcements(), 1);

  EXPECT_EQ(failure_of(store.configure("https://c.example", preferences, 1)), kInvalidCatalog);
  EXPECT_EQ(failure_of(store.configure(kA, preferences_for({kA, "https://live.example"}), 1)),
            kProductionCatalogInDevelopment);
}

TEST_F(RoutesTest, NamesTheTunnelEndpointOfTheActiveRoute) {
  EXPECT_EQ(store.active_route_remote_ws_url("wss://fallback.example/remote-ws"),
            "wss://fallback.example/remote-ws");
  ASSERT_TRUE(store.configure(kB, preferences_for({kA, kB}), 0));
  EXPECT_EQ(store.active_route_remote_ws_url("wss://fallback.example/remote-ws"),
            "wss://dev.example:8443/remote-ws");
}

TEST_F(RoutesTest, KeepsTheOldRouteWhenTheDiskRefuses) {
  const RouteToken before = install_routes(store, {kA});
  std::filesystem::remove(data / "network-route.json");
  std::filesystem::create_directory(data / "network-route.json");
  EXPECT_EQ(failure_of(store.configure(kB, preferences_for({kB}), 1)), "无法保存线路");
  EXPECT_EQ(store.current_route_token(), before);
  EXPECT_EQ(announcements(), 1);
}

TEST_F(RoutesTest, NeverWrapsTheRevisionBackToZero) {
  constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();
  data.write("network-route.json",
             json::to_text(RouteState{kA, {kA, kB}, kLast, preferences_for({kA, kB})}));
  store.load();
  EXPECT_EQ(failure_of(store.configure(kB, preferences_for({kA, kB}), kLast)), "无法保存线路");
  EXPECT_EQ(store.current_route_token(), (RouteToken{kA, kLast}));
  EXPECT_EQ(after_restart().token(), (RouteToken{kA, kLast}));
  EXPECT_EQ(announcements(), 0);
}

TEST_F(RoutesTest, RecoversFromAStoredStateThatItCannotUse) {
  const std::string live = "https://live.example";
  data.write("network-route.json",
             json::to_text(RouteState{live, {live}, 7, preferences_for({live})}));
  const RouteState kept = after_restart();
  EXPECT_EQ(kept.token(), (RouteToken{"", 7}));
  EXPECT_TRUE(kept.origins.empty() && kept.preferences);
  // A failure reported on that state names no route to move away from.
  store.load();
  RouteSelector direct(store, {.proxy_for = kDirect}, clock);
  EXPECT_EQ(must(direct.recover_network_route(kept.token(), {})), std::nullopt);

  data.write("network-route.json", "{ torn");
  store.load();
  EXPECT_EQ(install_routes(store, {kA}), after_restart().token());

  // A pipe in the file's place holds neither the start nor the choice that follows.
  const Path file = data / "network-route.json";
  std::filesystem::remove(file);
  ASSERT_TRUE(make_pipe(file));
  const RouteState started = without_waiting_on(file, [&] { return after_restart(); });
  EXPECT_EQ(started.token(), (RouteToken{"", 0}));
  EXPECT_FALSE(started.preferences);
  EXPECT_EQ(without_waiting_on(file,
                               [&] {
                                 return failure_of(store.configure(kB, preferences_for({kB}),
                                                                   store.snapshot().revision));
                               }),
            "无法保存线路");
}

TEST_F(RoutesTest, ChoosesByLatencyManualChoiceAndRecentFailure) {
  EXPECT_EQ(failure_of(selector.choose_network_route({}, {})), "线路尚未初始化");
  const std::string a = first.url(), b = second.url();
  const RouteToken on_a = install_routes(store, {a, b});
  const auto choose = [&](std::vector<RouteSample> samples,
                          std::optional<std::string> manual = {}) {
    return must(selector.choose_network_route(samples, manual));
  };
  EXPECT_EQ(choose({{a, 120}, {b, 80}}), b);
  EXPECT_EQ(choose({{b, 80}, {a, 80}}), a);
  EXPECT_EQ(choose({{a, {}}, {a, 1}, {b, 80}}, "r0"), b);
  EXPECT_EQ(choose({{b, -1}}), a);
  EXPECT_EQ(choose({{a, 900}, {b, 20}}, "r0"), a);

  EXPECT_EQ(must(selector.recover_network_route(on_a, {})), std::nullopt);
  clock.advance(299s);
  EXPECT_EQ(choose({{a, 1}, {b, 20}}, "r0"), b);
  clock.advance(1s);
  EXPECT_EQ(choose({{a, 1}, {b, 20}}), a);
}

TEST_F(RoutesTest, FailsOverOnceAndKeepsTheNewRoute) {
  ScriptedServer unwell, wordy;
  answer_health(unwell, R"({"ok":false})");
  answer_health(wordy, R"({"ok":true})" + std::string(5000, ' '));
  answer_health(second);
  const RouteToken failed =
      install_routes(store, {first.url(), unwell.url(), wordy.url(), second.url()});
  first.stop();
  EXPECT_EQ(failure_of(fetch({{"url", second.url("/api/me")}})),
            R"({"cause":"connect","route":)" + json::to_text(failed) + "}");

  const auto recover = [&] { return must(selector.recover_network_route(failed, {})); };
  auto rival = std::async(std::launch::async, recover);
  EXPECT_EQ(recover(), second.url());
  EXPECT_EQ(rival.get(), second.url());
  ASSERT_EQ(second.requests().size(), 1);
  EXPECT_EQ(second.request().path, "/api/health");
  EXPECT_EQ(announcements(), 2);
  EXPECT_EQ(after_restart().token(), (RouteToken{second.url(), 2}));
}

TEST_F(RoutesTest, PausesAMinuteAfterAFruitlessFailover) {
  const RouteToken failed = install_routes(store, {first.url(), second.url()});
  EXPECT_EQ(must(selector.recover_network_route(failed, {})), std::nullopt);
  answer_health(second);
  clock.advance(59s);
  EXPECT_EQ(must(selector.recover_network_route(failed, {})), std::nullopt);
  clock.advance(1s);
  EXPECT_EQ(must(selector.recover_network_route(failed, {})), second.url());
}

TEST_F(RoutesTest, DoesNotTakeEveryOriginForDeadWhenTheProxyChoiceCannotBeFollowed) {
  answer_health(second);
  // With a single origin there is nothing to probe, but the broken choice is still reported.
  for (const auto& origins : {std::vector{first.url(), second.url()}, std::vector{first.url()}}) {
    const RouteToken failed = install_routes(store, origins);
    RouteSelector blocked(store, {.proxy_for = kUnusableProxy}, clock);
    EXPECT_EQ(failure_of(blocked.recover_network_route(failed, {})), "无法检测线路")
        << origins.size();
    EXPECT_EQ(store.current_route_token(), failed);
  }
  EXPECT_TRUE(second.requests().empty());
}

TEST_F(RoutesTest, ProbesFiftyHangingOriginsAtOnce) {
  std::vector<std::string> origins{first.url()};
  std::vector<net::Listener> never_answering;
  while (never_answering.size() < 50) {
    never_answering.push_back(must(net::Listener::bind(net::kLoopback, net::kAnyPort)));
    origins.push_back("http://127.0.0.1:" + std::to_string(never_answering.back().port()));
  }
  origins.push_back(second.url());
  answer_health(second);
  const RouteToken failed = install_routes(store, origins);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(must(selector.recover_network_route(failed, {})), second.url());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // One after another: 150 s.
}

TEST_F(RoutesTest, FailsOverAfterThreeNetworkFailuresInARow) {
  answer_health(second);
  const RouteToken route = install_routes(store, {first.url(), second.url()});
  RouteHealth health(clock);
  EXPECT_FALSE(health.extend_failure_streak(route) || health.extend_failure_streak(route));
  health.end_failure_streak();
  EXPECT_FALSE(health.extend_failure_streak(route) || health.extend_failure_streak(route));
  EXPECT_FALSE(health.extend_failure_streak({route.origin, route.revision + 1}));

  selector.report_route_attempt(route, Attempt::NetworkFailure);
  selector.report_route_attempt(route, Attempt::NetworkFailure);
  selector.report_route_attempt({route.origin, 0}, Attempt::Reached);  // An older route.
  selector.report_route_attempt(route, Attempt::NetworkFailure);
  EXPECT_TRUE(eventually([&] { return store.snapshot().origin == second.url(); }));
}

TEST_F(RoutesTest, FetchMovesTheRequestToTheActiveOriginAndReturnsAnyAnswer) {
  install_routes(store, {first.url(), second.url()});
  first.reply({302, {{"Location", "/a"}, {"X-Id", "1"}, {"x-id", "2"}, {"X-Name", "é"}}, "走开"});
  const json::Value answer = must(fetch({{"url", second.url("/api/me?x=%20")},
                                         {"method", "PATCH"},
                                         {"headers", json::Object{{"authorization", "Bearer t"}}},
                                         {"body", "{}"}}));
  EXPECT_EQ(answer["status"], 302);
  EXPECT_EQ(answer["body"], "走开");
  EXPECT_EQ(answer["headers"]["x-id"], "2");
  EXPECT_FALSE(answer["headers"].find("x-name"));

  const auto sent = first.request();
  EXPECT_EQ(sent.method + " " + sent.path + "?" + sent.query.value() + " " + sent.body,
            "PATCH /api/me?x=%20 {}");
  EXPECT_EQ(sent.headers.get("authorization"), "Bearer t");
}

TEST_F(RoutesTest, FetchReachesNothingButTheServicesApi) {
  install_routes(store, {first.url()});
  const std::string api = first.url("/api/me");
  for (const json::Object& arguments : std::vector<json::Object>{
           {{"url", second.url("/api/me")}},
           {{"url", first.url("/api")}},
           {{"url", first.url("/api/../admin")}},
           {{"url", first.url("/api/%2e%2E/admin")}},
           {{"url", api + "#"}},
           {{"url", "http://u@" + api.substr(7)}},
           {{"url", api}, {"method", "GET /x"}},
           {{"url", api}, {"headers", json::Object{{"Cookie", "a"}}}},
           {{"url", api}, {"headers", json::Object{{"x-a", "1\r\nhost: b"}}}},
       }) {
    EXPECT_EQ(failure_of(fetch(arguments)), R"({"cause":"invalid"})") << json::to_text(arguments);
  }
  EXPECT_TRUE(first.requests().empty() && second.requests().empty());

  // Proxy settings that cannot be served come after the checks of the address, and before those
  // of the method and the headers.
  RouteFetcher blocked(store, {.proxy_for = kUnusableProxy});
  const auto fetch_blocked = [&](std::string_view target, HeaderMap given, std::string method) {
    auto answer = blocked.fetch(target, std::move(method), given, {}, 1000, true, {});
    return answer ? "answered" : json::to_text(answer.error());
  };
  EXPECT_EQ(fetch_blocked(second.url("/api/me"), {}, "GET"), R"({"cause":"invalid"})");
  EXPECT_EQ(fetch_blocked(api, {{"Cookie", "a"}}, "GET"), R"({"cause":"other"})");
  EXPECT_EQ(fetch_blocked(api, {}, "GET /x"), R"({"cause":"other"})");
  EXPECT_TRUE(first.requests().empty() && second.requests().empty());

  first.reply({.body = "\xFF"});
  EXPECT_EQ(failure_of(fetch({{"url", api}})), R"({"cause":"invalid"})");
  first.reply_live();
  EXPECT_EQ(failure_of(fetch({{"url", api}, {"timeoutMs", 0}, {"useActiveRoute", false}})),
            R"({"cause":"timeout"})");
}

TEST_F(RoutesTest, FetchesOnlyTheCatalogOfItsOwnEnvironment) {
  const std::string local = R"({"routes":[{"baseUrl":"http://localhost:1/v1"}]})";
  const std::string live = R"({"routes":[{"baseUrl":"https://live.example/v1"}]})";
  for (const auto& [reply, expected] : std::vector<std::pair<Reply, std::string_view>>{
           {Reply::json(local), local},
           {Reply::json(live), kProductionCatalogInDevelopment},
           {Reply::json(R"({"routes":[]})"), kProductionCatalogInDevelopment},
           {Reply::json("<html>"), "暂时无法读取线路清单"},
           {Reply::json(std::string(65'537, ' ')), "线路清单过大"},
           {Reply::json(local, 503), "暂时无法连接此线路，请稍后重试"},
       }) {
    second.reply(reply);
    const auto document = ipc::call(commands, "fetch_relay_route_catalog", R"({"source":"oss"})");
    EXPECT_EQ(document ? json::to_text(*document) : document.error().message, expected);
  }
  EXPECT_EQ(second.request().path, "/desktop/relay-routes.dev.v1.json");
  EXPECT_EQ(failure_of(catalog.fetch_relay_route_catalog("OSS", {})), "线路清单来源无效");
  EXPECT_EQ(failure_of(catalog.fetch_relay_route_catalog("site", {})),
            "开发环境使用独立开发清单，不读取生产站点清单");
  // Proxy settings that cannot be served come before the source's name, but after the rule that
  // keeps a development build off the production site.
  const CatalogSource blocked({first.url(), second.url()}, store.rules(),
                              {.proxy_for = kUnusableProxy});
  EXPECT_EQ(failure_of(blocked.fetch_relay_route_catalog("OSS", {})),
            "暂时无法连接此线路，请稍后重试");
  EXPECT_EQ(failure_of(blocked.fetch_relay_route_catalog("site", {})),
            "开发环境使用独立开发清单，不读取生产站点清单");

  first.reply(Reply::json(live));
  const CatalogSource release({first.url(), second.url()}, RouteRules::release(), {});
  EXPECT_EQ(json::to_text(must(release.fetch_relay_route_catalog("site", {}))), live);
  EXPECT_EQ(first.request().path, "/api/relay/routes");
}

}  // namespace
}  // namespace pelmora::routes
