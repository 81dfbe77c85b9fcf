#include "features/remote/presence.h"

#include "core/base/testing/manual_clock.h"
#include "core/base/text.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "core/net/testing/raw_server.h"
#include "features/remote/p2p_service.h"
#include "features/routes/testing/route_setup.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::remote {
namespace {

using namespace std::chrono_literals;

class PresenceTest : public testing::Test {
 protected:
  PresenceTest()
      : server_([this](net::RawPeer& peer) -> Task<> {
          const std::string head = co_await peer.read_until();
          const std::string lower = to_ascii_lower(head);
          const std::size_t at = lower.find("content-length: ");
          const std::size_t length =
              at == std::string::npos ? 0 : std::stoul(lower.substr(at + 16));
          const std::string body = co_await peer.read(length);
          std::string answer = "HTTP/1.1 200 OK\r\ncontent-length: 11\r\n\r\n{\"ok\":true}";
          if (head.starts_with("POST ")) {
            std::lock_guard lock(mutex_);
            requests_.push_back(head + body);
            answer = answer_;
          }
          co_await peer.write(answer);
        }) {
    origin_ = "http://127.0.0.1:" + std::to_string(server_.port());
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool wait_for_events(std::size_t count) {
    for (int i = 0; i < 500 && events_.payloads(kPresenceEvent).size() < count; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return events_.payloads(kPresenceEvent).size() >= count;
  }
  void answer(std::string response) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(response);
  }

  TempDir home_;
  ManualClock clock_;
  ipc::RecordedEvents events_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::string answer_ = "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n";
  net::RawServer server_;
  std::string origin_;
  routes::RouteStore store_{home_.path(), routes::RouteRules::development("127.0.0.1"), events_};
  routes::RouteSelector selector_{store_, {}, clock_};
  std::optional<p2p::PeerEndpointAddr> addr_;
  Presence presence_{{.store = store_,
                      .selector = selector_,
                      .client_identity = {{"x-pelmora-client", "desktop"}},
                      .user_agent = "PELMORA/1.0",
                      .node_address = [this] { return addr_; },
                      .clock = clock_,
                      .events = events_,
                      .interval = 60s}};
};

TEST_F(PresenceTest, ReportsAtOnceOnStartAndTellsTheUiHowItWent) {
  EXPECT_EQ(failure_of(presence_.start("tok", {})), "线路尚未初始化");
  routes::install_routes(store_, {origin_});
  presence_.start_task();
  addr_ = p2p::PeerEndpointAddr{.id = "abc", .direct = {"1.2.3.4:5"}};
  ASSERT_TRUE(presence_.start("tok", {.remote_control_enabled = true, .tessary_running = true}));
  ASSERT_TRUE(wait_for_events(1));
  const std::string request = requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /api/account/devices/presence HTTP/1.1\r\n"));
  EXPECT_NE(request.find("authorization: Bearer tok\r\n"), std::string::npos);
  EXPECT_NE(request.find("x-pelmora-client: desktop\r\n"), std::string::npos);
  EXPECT_TRUE(request.ends_with(
      R"({"p2p":{"addr":{"direct":["1.2.3.4:5"],"id":"abc"},"capabilities":null},)"
      R"("remoteControlEnabled":true})"));
  const json::Value success = events_.payloads(kPresenceEvent).at(0);
  EXPECT_EQ(success["kind"].as_string(), "success");
  EXPECT_EQ(success["origin"].as_string(), origin_);
  EXPECT_FALSE(success["latencyMs"].is_null());

  answer(
      "HTTP/1.1 401 Unauthorized\r\ncontent-length: 31\r\n\r\n"
      R"({"error":{"code":"token_gone"}})");
  ASSERT_TRUE(presence_.update({.remote_control_enabled = false}, true));
  ASSERT_TRUE(wait_for_events(2));
  const json::Value refused = events_.payloads(kPresenceEvent).at(1);
  EXPECT_EQ(refused["kind"].as_string(), "unauthorized");
  EXPECT_EQ(refused["code"].as_string(), "token_gone");
  EXPECT_TRUE(requests().at(1).ends_with(R"({"remoteControlEnabled":false})"));

  presence_.stop();
  ASSERT_TRUE(presence_.update({}, true));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(presence_.snapshot(), std::nullopt);
}

TEST_F(PresenceTest, JudgesAnAnswerByItsHeadAndReadsOnlyARefusalsBody) {
  // A body that is cut off, or one whose only reader is a refusal's code, never makes an answer
  // into a failed request.
  struct Case {
    std::string answer;
    std::string kind;
    bool latency;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases{
      {"HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\n\r\n", "success", false, {}},
      {"HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n{\"ok\"", "success", true, {}},
      {"HTTP/1.1 403 Forbidden\r\ncontent-length: 8\r\n\r\nnot json", "unauthorized", false, ""},
      {"HTTP/1.1 401 Unauthorized\r\ncontent-length: 3\r\n\r\n[1]", "unauthorized", false, ""},
      {"HTTP/1.1 401 Unauthorized\r\ncontent-length: 20\r\n\r\n{\"error\":{\"code\":7}}",
       "unauthorized", false, ""},
      {"HTTP/1.1 401 Unauthorized\r\ncontent-length: 100\r\n\r\n{\"error\":{\"code\":\"x\"}}",
       "unauthorized", false, ""},
  };
  routes::install_routes(store_, {origin_});
  presence_.start_task();
  ASSERT_TRUE(presence_.start("tok", {}));
  ASSERT_TRUE(wait_for_events(1));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].answer);
    answer(cases[i].answer);
    ASSERT_TRUE(presence_.update({}, true));
    ASSERT_TRUE(wait_for_events(i + 2));
    const json::Value event = events_.payloads(kPresenceEvent).at(i + 1);
    EXPECT_EQ(event["kind"].as_string(), cases[i].kind);
    EXPECT_EQ(event["latencyMs"].is_null(), !cases[i].latency);
    EXPECT_TRUE(event["cause"].is_null());
    if (cases[i].code) {
      EXPECT_EQ(event["code"].as_string(), *cases[i].code);
    } else {
      EXPECT_TRUE(event["code"].is_null());
    }
  }
}

TEST_F(PresenceTest, AFailedRequestWithNoOtherRouteIsAFailure) {
  routes::install_routes(store_, {"http://127.0.0.1:1"});
  presence_.start_task();
  ASSERT_TRUE(presence_.start("tok", {}));
  ASSERT_TRUE(wait_for_events(1));
  const json::Value failure = events_.payloads(kPresenceEvent).at(0);
  EXPECT_EQ(failure["kind"].as_string(), "failure");
  EXPECT_EQ(failure["cause"].as_string(), "connect");
  EXPECT_EQ(failure["usedBackup"].as_bool(), false);
}

TEST_F(PresenceTest, RetriesOnceOnTheOriginThatRecoveryFinds) {
  // The first origin refuses connections; recovery probes the other, which answers.
  routes::install_routes(store_, {"http://127.0.0.1:1", origin_});
  presence_.start_task();
  ASSERT_TRUE(presence_.start("tok", {}));
  ASSERT_TRUE(wait_for_events(1));
  const json::Value retried = events_.payloads(kPresenceEvent).at(0);
  EXPECT_EQ(retried["kind"].as_string(), "success");
  EXPECT_EQ(retried["origin"].as_string(), origin_);
  EXPECT_EQ(retried["usedBackup"].as_bool(), true);
  const auto reports = requests();
  EXPECT_EQ(
      std::ranges::count_if(reports,
                            [](const std::string& request) {
                              return request.starts_with("POST /api/account/devices/presence ");
                            }),
      1);
}

}  // namespace
}  // namespace pelmora::remote

namespace pelmora::remote {
namespace {

TEST(RemoteRecords, ReadTheUisArgumentsInBothForms) {
  const auto presence = [](std::string_view text) {
    auto read = json::from_value<PresencePayload>(json::parse(text).value());
    return read ? json::to_text(*read) : read.error().message;
  };
  const auto phone = [](std::string_view text) {
    auto read = json::from_value<AuthorizedPhoneInput>(json::parse(text).value());
    return read ? json::to_text(*read) : read.error().message;
  };
  const std::pair<std::string_view, std::string_view> presences[] = {
      {R"({"remoteControlEnabled":true,"tessaryRunning":false})",
       R"({"remoteControlEnabled":true,"tessaryRunning":false,"capabilities":null})"},
      {R"([true,false,{"b":1,"a":2}])",
       R"({"remoteControlEnabled":true,"tessaryRunning":false,"capabilities":{"a":2,"b":1}})"},
      {"[true,false]", "invalid length 2, expected struct PresencePayload with 3 elements"},
      {R"({"remoteControlEnabled":"true","tessaryRunning":false})",
       R"(invalid type: string "true", expected a boolean)"},
  };
  for (const auto& [text, expected] : presences) EXPECT_EQ(presence(text), expected) << text;
  const std::pair<std::string_view, std::string_view> phones[] = {
      {R"(["abc"])", R"({"endpointId":"abc","label":null})"},
      {R"({"endpointId":"abc","label":null})", R"({"endpointId":"abc","label":null})"},
      {"[]", "invalid length 0, expected struct AuthorizedPhoneInput with 2 elements"},
  };
  for (const auto& [text, expected] : phones) EXPECT_EQ(phone(text), expected) << text;
}

}  // namespace
}  // namespace pelmora::remote
