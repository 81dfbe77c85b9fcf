/*
 * Runs the relay, the team tools on top of it and the stored route reader against scripted local
 * servers and temporary files. Most relay tests script how the primary answers or drops a request,
 * then check both the returned text and what each server recorded, since a request sent to the
 * wrong endpoint matters as much as a wrong answer. Time is a plain number that the tests advance,
 * so the one-minute probe interval passes at once. Switch reports travel on threads of their own,
 * so a test that counts them first polls the server until they arrive.
 */
#include "features/hub/hub_relay.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/net/testing/scripted_server.h"
#include "core/store/files.h"
#include "features/hub/team_tools.h"
#include "support/pipes.h"
#include "support/temp_dir.h"

namespace pelmora::hub {
namespace {

using net::Reply;
using net::ScriptedServer;

// 23 characters with the `pm-` prefix, so it passes `is_team_api_key`, which asks for at least 20.
constexpr std::string_view kKey = "pm-0123456789abcdef0123";

/// The report runs on a thread of its own, so it may arrive before or after the next request.
std::vector<std::string> paths_of(const ScriptedServer& server) {
  std::vector<std::string> paths;
  for (const auto& request : server.requests()) {
    paths.push_back(request.method + " " + request.path);
  }
  // Sorting makes the comparison independent of arrival order; the method comes first in each
  // string, so GET entries precede POST entries.
  std::ranges::sort(paths);
  return paths;
}

// Yields an empty record when no report has arrived, so a check that some header is absent means
// something only beside a check that another is present.
net::RecordedRequest report_to(const ScriptedServer& server) {
  for (const auto& request : server.requests()) {
    if (request.path == "/api/log/client") return request;
  }
  return {};
}

/// Waits for the report threads, which the relay does not wait for.
void wait_for_requests(const ScriptedServer& server, std::size_t count) {
  // Gives up quietly after about two seconds (200 waits of 10 ms); the caller's next expectation
  // then shows which request is lacking.
  for (int i = 0; i < 200 && server.requests().size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A relay with no route, placed between two servers. The servers are declared first because the
// relay's initializer reads their URLs, and they are destroyed after it, so they outlast the relay
// and its state.
struct Relay {
  ScriptedServer primary;
  ScriptedServer backup;
  std::uint64_t now = 1'000'000;
  // The relay variable must equal the primary URL exactly, `/remote-ws` included, or
  // `check_relay_url` stops each request before it is sent.
  HubRelay relay{{primary.url(), backup.url()},
                 platform::Environment()
                     .set(std::string(kRelayUrlVariable), primary.url() + "/remote-ws")
                     .set(std::string(kApiKeyVariable), std::string(kKey)),
                 {},
                 {}};

  Relay() {
    // The clock reads this object's `now` through `this`, so a `Relay` must stay where it was
    // built.
    relay.now_ms = [this] { return now; };
    // The backup accepts everything, directory probes and switch reports included, so a test
    // scripts only the primary.
    backup.reply_by([](const auto&) { return Reply::json("{}"); });
  }
};

TEST(HubRelay, FallsBackToTheBackupAndComesBackAfterAMinute) {
  Relay r;
  // The first request is cut after the server has it; later ones get the `back` body, which shows
  // that the answer came from the primary.
  r.primary.reply_live().cut();
  r.primary.reply_by([](const auto&) { return Reply::json("{\"back\":true}"); });

  // The leading slash here and its absence in the next call give the same URL, because `join_url`
  // trims slashes on both sides of the joint.
  auto first = r.relay.request(HubMethod::Get, "/hub/directory");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(r.relay.backup_in_use());
  ASSERT_TRUE(r.relay.request(HubMethod::Get, "hub/directory"));
  // Two GETs and one report. The second GET goes straight to the backup: the clock has not moved
  // since the switch, so the primary is not probed.
  wait_for_requests(r.backup, 3);
  EXPECT_EQ(paths_of(r.backup),
            (std::vector<std::string>{"GET /remote-ws/hub/directory",
                                      "GET /remote-ws/hub/directory", "POST /api/log/client"}));
  EXPECT_EQ(report_to(r.backup).headers.get("x-pelmora-client"), "desktop");
  // The report goes out without the team key, which only hub requests carry.
  EXPECT_FALSE(report_to(r.backup).headers.get("authorization"));
  EXPECT_EQ(r.backup.request(0).headers.get("authorization"), "Bearer " + std::string(kKey));

  // One millisecond short of the 60'000 interval, so the primary still has just the request that
  // was cut.
  r.now += 59'999;
  ASSERT_TRUE(r.relay.request(HubMethod::Get, "hub/directory"));
  EXPECT_EQ(r.primary.requests().size(), 1u);
  // Now exactly 60'000 ms have passed since the switch; the comparison is `>=`, so this GET probes
  // the primary and its answer is returned directly.
  r.now += 1;
  auto recovered = r.relay.request(HubMethod::Get, "hub/directory");
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->body, "{\"back\":true}");
  EXPECT_FALSE(r.relay.backup_in_use());
  // The cut request, the successful probe and the recovery report, which is sent to the primary
  // because that is the endpoint now in use.
  wait_for_requests(r.primary, 3);
  EXPECT_NE(report_to(r.primary).body.find("hub_member_relay_primary_recovered"),
            std::string::npos);
}

TEST(HubRelay, AProcessThatSwitchesForDaysKeepsNoThreadOfAReportThatHasArrived) {
  ScriptedServer primary;
  ScriptedServer backup;
  // The test holds the state itself so that it can count the report threads kept at the end.
  const auto state = std::make_shared<HubRelayState>();
  HubRelay relay({primary.url(), backup.url()},
                 platform::Environment()
                     .set(std::string(kRelayUrlVariable), primary.url() + "/remote-ws")
                     .set(std::string(kApiKeyVariable), std::string(kKey)),
                 {}, {}, state);
  std::uint64_t now = 1'000'000;
  relay.now_ms = [&now] { return now; };
  primary.reply_by([](const auto&) { return Reply::json("{}"); });
  backup.reply_by([](const auto&) { return Reply::json("{}"); });

  // Counts reports alone, since hub requests reach the same servers.
  const auto reports_at = [](const ScriptedServer& server) {
    return static_cast<std::size_t>(std::ranges::count(
        server.requests(), std::string("/api/log/client"), &net::RecordedRequest::path));
  };
  const auto wait_for_reports = [&](const ScriptedServer& server, std::size_t count) {
    for (int i = 0; i < 500 && reports_at(server) < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Equality also catches a surplus report, such as a second one for the same switch.
    return reports_at(server) == count;
  };

  // Each round the primary drops once, the backup takes over, and a minute later the primary is
  // back: two reports a round.
  for (std::size_t round = 1; round <= 12; ++round) {
    primary.reply_live().cut();
    ASSERT_TRUE(relay.request(HubMethod::Get, "hub/directory"));
    ASSERT_TRUE(relay.backup_in_use());
    ASSERT_TRUE(wait_for_reports(backup, round));
    // The switch stamped the old time, so the difference is exactly 60'000 and the next GET probes
    // the primary.
    now += 60'000;
    ASSERT_TRUE(relay.request(HubMethod::Get, "hub/directory"));
    ASSERT_FALSE(relay.backup_in_use());
    // Before the next drop is queued, which the report would otherwise take.
    ASSERT_TRUE(wait_for_reports(primary, round));
  }

  // Twelve rounds start 24 reports. A few threads may remain, since a report can have reached the
  // server before its thread has finished.
  EXPECT_LE(state->reports.kept(), 3u);
}

TEST(HubRelay, NeverSendsAQuestionTwiceWhenThePrimaryMayHaveTakenIt) {
  Relay r;
  // The connection is made and then lost, so the error is no connect failure and `request` must
  // assume that the question may have been taken.
  r.primary.reply_live().cut();
  const json::Value question{json::Object{{"question", "q"}}};
  auto asked = r.relay.request(HubMethod::Post, "hub/query", &question);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().message,
            "团队查询请求结果尚不确定，请先等待完成通知；如未收到通知，再重新发起。");
  wait_for_requests(r.backup, 2);
  // The backup is only probed, and the switch is reported.
  EXPECT_EQ(paths_of(r.backup),
            (std::vector<std::string>{"GET /remote-ws/hub/directory", "POST /api/log/client"}));
  EXPECT_TRUE(r.relay.backup_in_use());
}

TEST(HubRelay, AnAnswerTooLargeToReadIsStillTheAnswerOfThePrimary) {
  // The body is 5 MiB of spaces and `{}`, over the 4 MiB limit, so `send` turns the client's
  // TooLarge error into an empty `HubAnswer`.
  Relay r;
  // Valid JSON, but past what the relay reads of an answer.
  r.primary.reply_by([](const auto&) { return Reply::json(std::string(5 << 20, ' ') + "{}"); });
  TeamTools tools(r.relay, [](std::chrono::milliseconds) {});
  // The tool reports an answer it cannot read, which differs from the relay's own text for an
  // unreachable service.
  EXPECT_EQ(tools.list_teammates().text, "团队知识目录暂时无法访问，请稍后重试。");
  const json::Value question{json::Object{{"question", "q"}}};
  // Only the POST carries the question; `send` ignores the body for GET and PUT.
  for (const HubMethod method : {HubMethod::Get, HubMethod::Post, HubMethod::Put}) {
    auto answer = r.relay.request(method, "hub/query", &question);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer->body.empty());
  }
  // The primary answered every time: nothing went to the backup, and it is not in use.
  EXPECT_FALSE(r.relay.backup_in_use());
  EXPECT_TRUE(r.backup.requests().empty());
  // One request from `list_teammates` and one for each of the three methods.
  EXPECT_EQ(r.primary.requests().size(), 4u);
}

TEST(TeamQuery, SendsTheQueryIdAsOnePathSegment) {
  Relay r;
  // A `failed` status ends the wait with the failure's message, so one poll is enough.
  r.primary.reply_by([](const auto&) {
    return Reply::json(R"({"query":{"id":"q","status":"failed","sourceName":"s",
      "sourceVersion":"1","createdAt":"t","durationMs":0,"costFen":0,"failure":{"message":"gone"}}})");
  });
  TeamTools tools(r.relay, [](std::chrono::milliseconds) {});
  const ToolOutcome outcome = tools.wait_for_query("a/../b?c#d", 0);
  EXPECT_EQ(outcome.text, "gone");
  ASSERT_EQ(r.primary.requests().size(), 1u);
  // The slashes, `?` and `#` are escaped, so the id can neither add path segments nor begin a
  // query or fragment. Its dots stay as they are, which is why an id made only of dots needs the
  // refusal below.
  EXPECT_EQ(r.primary.request(0).path, "/remote-ws/hub/query/a%2F..%2Fb%3Fc%23d");
  EXPECT_FALSE(r.primary.request(0).query);

  // A dot segment would name another path of the hub: nothing is sent for it.
  for (const std::string id : {".", ".."}) {
    const ToolOutcome refused = tools.wait_for_query(id, 0);
    EXPECT_EQ(refused.text, "本次团队查询状态暂时无法读取，请稍后重试。");
    EXPECT_TRUE(refused.is_error);
  }
  // Still the one request from the first id.
  EXPECT_EQ(r.primary.requests().size(), 1u);
}

TEST(TeamQuery, ReadsTheHubsAnswersAsRecordsAndRefusesAKeyGivenTwice) {
  constexpr std::string_view kQuery = R"("id":"q","sourceName":"s","sourceVersion":"1",
    "createdAt":"t","durationMs":0,"costFen":0,"status":"failed")";
  // Closes the shared fields into an object after appending `more`, which lets a case add a
  // failure or repeat a key.
  const auto failed = [&](std::string_view more) {
    return "{" + std::string(kQuery) + std::string(more) + "}";
  };
  struct Case {
    std::string body;
    std::string expected;
  };
  // The first two rows give the same record as an object and as an array read by position. The
  // others repeat a key in the query, in the failure and at the top level; each is refused, even
  // where both copies of `status` agree.
  const std::vector<Case> statuses = {
      {R"({"query":)" + failed(R"(,"failure":{"message":"read"})") + "}", "read"},
      {R"({"query":["q","failed","s","1","t",0,0,"unreviewed",null,0,null,{"message":"array"}]})",
       "array"},
      {R"({"query":)" + failed(R"(,"status":"failed","failure":{"message":"m"})") + "}",
       "本次团队查询状态暂时无法读取，请稍后重试。"},
      {R"({"query":)" + failed(R"(,"failure":{"message":"a","message":"b"})") + "}",
       "本次团队查询状态暂时无法读取，请稍后重试。"},
      {R"({"query":)" + failed(R"(,"failure":{"message":"a"})") + R"(,"query":)" +
           failed(R"(,"failure":{"message":"b"})") + "}",
       "本次团队查询状态暂时无法读取，请稍后重试。"},
  };
  for (const Case& each : statuses) {
    Relay r;
    r.primary.reply_by([&](const auto&) { return Reply::json(each.body); });
    TeamTools tools(r.relay, [](std::chrono::milliseconds) {});
    EXPECT_EQ(tools.wait_for_query("q", 0).text, each.expected) << each.body;
  }

  // The submission's answer likewise: the query id it names is the one that is polled.
  const std::vector<Case> submissions = {
      {R"({"query":{"id":"q1","x":1},"y":2})", "/remote-ws/hub/query/q1"},
      {R"({"query":["q2"]})", "/remote-ws/hub/query/q2"},
      {R"({"query":{"id":"q1","id":"q2"}})", "团队资料查询未能发起，请稍后重试。"},
      {R"({"query":{"id":"q1"},"query":{"id":"q2"}})", "团队资料查询未能发起，请稍后重试。"},
  };
  for (const Case& each : submissions) {
    Relay r;
    // Plays the whole hub: the directory, the submission and the poll. The poll puts its own
    // request path in the failure message, so the tool's text reveals which id was polled.
    r.primary.reply_by([&](const net::RecordedRequest& request) {
      if (request.path.ends_with("/hub/directory")) {
        return Reply::json(R"({"workspace":{"name":"T"},"hubOnline":true,"sources":[
          {"id":"s","name":"A","version":"1","syncedAt":"t","online":true}]})");
      }
      if (request.method == "POST") return Reply::json(each.body);
      return Reply::json(R"({"query":)" +
                         failed(R"(,"failure":{"message":")" + request.path + R"("})") + "}");
    });
    TeamTools tools(r.relay, [](std::chrono::milliseconds) {});
    // `who` matches the id of the one source in the directory above.
    const json::Value arguments{json::Object{{"who", "s"}, {"question", "q"}}};
    EXPECT_EQ(tools.ask_teammate(arguments).text, each.expected) << each.body;
  }
}

TEST(HubRelay, ChecksItsSettingsBeforeItSendsAnything) {
  ScriptedServer server;
  const std::string url = server.url() + "/remote-ws";
  struct Case {
    std::optional<std::string> relay_url;
    std::string key;
    std::string expected;
  };
  // The URL is compared exactly, so a trailing slash is refused. The third key has 19 characters,
  // one too few; the fourth has 20, but its leading space breaks the prefix.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::string(kKey), "团队查询服务尚未配置，请在 Pelmora 中重新选择团队。"},
           {url + "/", std::string(kKey),
            "团队查询服务地址无效，请在 Pelmora 中重新启用团队空间。"},
           {url, "pm-456789abcdef0123", "团队查询身份已失效，请在 Pelmora 中刷新连接后重试。"},
           {url, " pm-0123456789abcdef", "团队查询身份已失效，请在 Pelmora 中刷新连接后重试。"},
       }) {
    platform::Environment environment;
    environment.set(std::string(kApiKeyVariable), c.key);
    // Without a value the variable stays unset, which is the case of a service not yet configured.
    if (c.relay_url) environment.set(std::string(kRelayUrlVariable), *c.relay_url);
    // Both endpoints are the same server, so its empty request list at the end covers primary and
    // backup alike.
    HubRelay relay({server.url(), server.url()}, environment, {}, {});
    auto answer = relay.request(HubMethod::Get, "hub/directory");
    EXPECT_EQ(answer ? "answered" : answer.error().message, c.expected);
  }
  EXPECT_TRUE(server.requests().empty());
  // Exactly 20 characters, the shortest key accepted.
  EXPECT_TRUE(is_team_api_key("pm-456789abcdef01234"));
}

// A proxy choice that cannot be followed means that no request leaves this process: the client
// cannot be built, so no endpoint is blamed, no backup is tried and no question is in doubt.
TEST(HubRelay, AProxyChoiceThatCannotBeFollowedIsAClientThatCannotBeBuilt) {
  ScriptedServer primary;
  ScriptedServer backup;
  const net::NetworkAccess unusable{
      .proxy_for = [](const net::Url&) -> Result<std::optional<net::Url>> {
        return fail("the proxy preference cannot be read");
      }};
  const json::Value question{json::Object{{"question", "q"}}};
  // Both branches of `request` are covered: with a route there is no backup to fall back on,
  // without one the proxy error must be noticed before the fallback begins.
  for (const bool routed : {false, true}) {
    HubRelay relay({primary.url(), backup.url()},
                   platform::Environment()
                       .set(std::string(kRelayUrlVariable), primary.url() + "/remote-ws")
                       .set(std::string(kApiKeyVariable), std::string(kKey)),
                   unusable, [&]() -> std::optional<std::string> {
                     if (routed) return primary.url();
                     return std::nullopt;
                   });
    for (const HubMethod method : {HubMethod::Get, HubMethod::Post, HubMethod::Put}) {
      // The POST gets this text too, not the uncertain one, because the proxy check comes before
      // the check for a question that may have been taken.
      auto answer = relay.request(method, "hub/query", &question);
      EXPECT_EQ(answer ? "answered" : answer.error().message,
                "团队查询服务初始化失败，请稍后重试。");
    }
    EXPECT_FALSE(relay.backup_in_use());
  }
  EXPECT_TRUE(primary.requests().empty());
  EXPECT_TRUE(backup.requests().empty());
}

// The desktop's file may hold any origin by the time the tool reads it, so only one that could be
// a route counts, and the loopback host only in a development build.
TEST(StoredRouteOrigin, TakesOnlyAnOriginThatCouldBeARoute) {
  TempDir folder;
  const Path file = folder.path() / "network-route.json";
  platform::Environment environment;
  environment.set(std::string(kRouteStatePathVariable), file.string());
  // `in_development` defaults to `in_release`, so a row with one expectation wants the same result
  // under both rule sets.
  struct Case {
    std::string stored;
    std::optional<std::string> in_release, in_development = in_release;
  };
  // The first row shows normalization: the host is lowercased and the default port 443 dropped.
  // The last row has a good origin but lacks `origins`, and yields none.
  for (const Case& c : std::vector<Case>{
           {R"({"origin":"https://Api.Example.com:443","origins":[]})", "https://api.example.com"},
           {R"({"origin":"http://127.0.0.1:9","origins":[]})", std::nullopt, "http://127.0.0.1:9"},
           {R"({"origin":"https://10.0.0.1","origins":[]})", std::nullopt},
           {R"({"origin":"https://api.example.com/v1","origins":[]})", std::nullopt},
           {R"({"origin":"","origins":[]})", std::nullopt},
           {R"({"origin":"https://api.example.com"})", std::nullopt},
       }) {
    ASSERT_TRUE(write_file_atomic(file, c.stored));
    environment.set(std::string(kRouteStateDevVariable), "0");
    EXPECT_EQ(stored_route_origin(environment), c.in_release) << c.stored;
    environment.set(std::string(kRouteStateDevVariable), "1");
    EXPECT_EQ(stored_route_origin(environment), c.in_development) << c.stored;
  }
  // Without the variable the desktop's usual file is read.
  environment.unset(kRouteStatePathVariable);
  // The file still exists, but neither the variable nor the argument names it.
  EXPECT_EQ(stored_route_origin(environment), std::nullopt);
  // The file is found now, but it still holds the last row, the one without `origins`.
  EXPECT_EQ(stored_route_origin(environment, file), std::nullopt);
  ASSERT_TRUE(write_file_atomic(file, R"({"origin":"https://api.example.com","origins":[]})"));
  EXPECT_EQ(stored_route_origin(environment, file), "https://api.example.com");
  std::filesystem::remove(file);
  EXPECT_EQ(stored_route_origin(environment, file), std::nullopt);
  // A pipe at the path must give none at once, without waiting for a writer.
  ASSERT_TRUE(make_pipe(file));
  EXPECT_EQ(without_waiting_on(file, [&] { return stored_route_origin(environment, file); }),
            std::nullopt);
}

}  // namespace
}  // namespace pelmora::hub
