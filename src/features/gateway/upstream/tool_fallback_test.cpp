// Tool calls that a relay of the user's cannot serve, answered by the service instead.

#include "features/gateway/testing/gateway_fixture.h"

namespace pelmora::gateway {
namespace {

using net::Headers;

constexpr char kToolCall[] = "/v1/images/generations";
constexpr char kServiceAnswer[] = R"({"from":"service"})";

// Puts a relay in front of the service: the relay is the explicit route that a plan needs, and the
// service stays configured to answer replays.
class ToolFallbackTest : public GatewayFixture {
 protected:
  void start_with_relay() {
    start();
    service.reply_by([](const net::RecordedRequest&) { return Reply::json(kServiceAnswer); });
    must(gateway->set_upstream_override(relay_config()));
  }

  /// Requests to the service since its capabilities.
  std::size_t service_calls() const { return service.requests().size() - 1; }
};

TEST_F(ToolFallbackTest, ReplaysOnTheServiceWhatTheRelayCannotServe) {
  start_with_relay();
  // The look at an error ends at 64 KiB, which is 65,536 bytes: a body of just that size still
  // leads to a replay, while one of 70,000 is relayed whole.
  const std::string big(70'000, 'x');
  const std::string just_small_enough(64 * 1024, 'x');
  // The status alone does not decide. A 400 is replayed only for an error code or type that says
  // unsupported, a 429 is relayed when its body is a policy refusal, and a 404 is relayed when the
  // provider's outcome is given as unknown.
  const struct {
    int status;
    Headers headers;
    std::string body;
    // Without a reason, the client must get the relay's own answer.
    std::optional<std::string> reason;
  } cases[] = {
      {404, {}, R"({"error":{"message":"no such route"}})", "tool_fallback_http_404"},
      {400, {}, R"({"error":{"code":"unsupported_model"}})", "tool_fallback_unsupported"},
      {400,
       {},
       R"({"error":{"type":"unsupported_endpoint","code":null}})",
       "tool_fallback_unsupported"},
      {501, {}, "not json", "tool_fallback_http_501"},
      {400, {}, R"({"error":{"code":"invalid_request_error"}})", std::nullopt},
      {400, {}, "not json", std::nullopt},
      {429, {}, R"({"error":{"type":"content_policy_violation"}})", std::nullopt},
      {403, {}, R"({"error":{}})", std::nullopt},
      {404, {{"x-pelmora-provider-outcome", "unknown"}}, "{}", std::nullopt},
      {404, {}, just_small_enough, "tool_fallback_http_404"},
      {404, {}, big, std::nullopt},
  };
  // A relayed case leaves one end event and a replayed one two, so the index moves with the
  // outcome and not with the case.
  std::size_t ends = 0;
  for (const auto& c : cases) {
    // Taken before the call. Request 0 is the one for the capabilities, so with `calls` at 0 the
    // replay is request 1, and in general `calls + 1`.
    const std::size_t calls = service_calls();
    relay.reply({.status = c.status, .headers = c.headers, .body = c.body});
    const auto answer = post(kToolCall, R"({"model":"img","prompt":"a cat"})");
    const json::Value first = end_event(ends++);
    EXPECT_EQ(first["status"], c.status) << c.body.substr(0, 60);
    EXPECT_EQ(first["error"], json::Value(c.reason)) << c.body.substr(0, 60);
    if (!c.reason) {
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
      EXPECT_EQ(service_calls(), calls);
      continue;
    }
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kServiceAnswer);
    const json::Value replay = end_event(ends++);
    EXPECT_EQ(replay["id"], *first["id"].as_u64() + 1);
    EXPECT_EQ(replay["status"], 200);
    EXPECT_TRUE(replay["upstreamId"].is_null());
    const auto replayed = service.request(calls + 1);
    EXPECT_EQ(replayed.path, kToolCall);
    EXPECT_EQ(replayed.body, R"({"model":"img","prompt":"a cat"})");
    EXPECT_EQ(replayed.headers.get("authorization"), "Bearer service-key");
  }
  EXPECT_EQ(gateway->status().requests_active, 0u);
}

TEST_F(ToolFallbackTest, RelaysAnErrorWhoseBodyTakesLongerThanItsLook) {
  start_with_relay();
  // The post returns only once the answer is finished, so it waits on a thread of its own while
  // this one writes the answer in pieces.
  auto slow = relay.reply_live();
  auto tool = std::jthread([&] {
    const auto answer = post(kToolCall);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, R"({"error":{"code":"not_found"}})");
  });
  slow.head(404, {{"content-type", "application/json"}}).send(R"({"error":)");
  // Longer than the two seconds of the look, with half of the body already sent: that half must
  // still reach the client, ahead of the rest.
  std::this_thread::sleep_for(2500ms);
  slow.send(R"({"code":"not_found"}})").finish();
  tool.join();
  EXPECT_TRUE(end_event(0)["error"].is_null());
  EXPECT_EQ(service_calls(), 0u);
}

TEST_F(ToolFallbackTest, ReplaysWhenTheRelayCannotBeReachedButOnlyOnce) {
  start_with_relay();
  relay.stop();
  EXPECT_EQ(post(kToolCall).body, kServiceAnswer);
  // The failed attempt keeps its own end event with a 502, though the client sees only the
  // service's answer.
  EXPECT_EQ(end_event(0)["status"], 502);
  EXPECT_THAT(*end_event(0)["error"].as_string(), testing::StartsWith("tool_fallback_connect: "));
  EXPECT_EQ(end_event(0)["failure"], "net_refused");
  EXPECT_EQ(end_event(1)["status"], 200);

  // The service fails the replay too: that is the answer.
  service.reply_by([](const net::RecordedRequest&) { return Reply::json("{}", 404); });
  EXPECT_EQ(post(kToolCall).status, 404);
  // Events 0 and 1 belong to the first call, 2 to the second's failed connection and 3 to its
  // replay. A 404 is a fallback status, so a total of four shows that the replay was not replayed.
  EXPECT_EQ(end_event(3)["status"], 404);
  EXPECT_EQ(events_of_kind("end").size(), 4u);
}

TEST_F(ToolFallbackTest, ReplaysTheCallWithTheModelItNamed) {
  start_with_relay();
  ProxyUpstreamConfig service_with_model = service_config();
  service_with_model.model_override = "service-model";
  must(gateway->update_upstream(service_with_model));
  relay.reply(Reply::json("{}", 404));

  EXPECT_EQ(post(kToolCall, R"({"model":"img"})").body, kServiceAnswer);
  // The last request the service got is the replay, and it names the client's model despite the
  // override.
  EXPECT_EQ(service.request(service.requests().size() - 1).body, R"({"model":"img"})");
  EXPECT_EQ(end_event(1)["model"], "img");
}

TEST_F(ToolFallbackTest, KeepsModelTurnsAndTheServicesOwnCallsAsTheyAre) {
  start_with_relay();
  relay.reply(Reply::json("{}", 404));
  // The same 404 would have a tool call replayed, but this path is a model turn.
  EXPECT_EQ(post("/v1/responses").status, 404);

  // Without the override the call goes to the service by no explicit route, so it gets no plan.
  must(gateway->set_upstream_override(std::nullopt));
  service.reply_by([](const net::RecordedRequest&) { return Reply::json("{}", 404); });
  EXPECT_EQ(post(kToolCall).status, 404);
  // One end event for each of the two posts, so neither was replayed.
  EXPECT_EQ(events_of_kind("end").size(), 2u);
}

}  // namespace
}  // namespace pelmora::gateway
