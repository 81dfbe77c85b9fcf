// What the gateway makes of answers while it relays them.

#include <fmt/core.h>

#include "features/gateway/testing/gateway_fixture.h"

namespace pelmora::gateway {
namespace {

using StreamWatcherTest = GatewayFixture;

// The mixed case and the parameter are there on purpose: the answer must still be taken for an
// event stream.
const net::Headers kEventStream{{"content-type", "Text/Event-Stream; charset=utf-8"}};
constexpr char kReasoning[] = "data: {\"type\":\"response.reasoning_text.delta\"}\n\n";
constexpr char kOutput[] = "data: {\"type\":\"response.output_text.delta\"}\n\n";
constexpr char kCompleted[] =
    R"(data: {"type":"response.completed","response":{"usage":{"input_tokens":10,)"
    R"("input_tokens_details":{"cached_tokens":4},"output_tokens":7}}})"
    "\n\n";

// A count that the answer did not give shows as null, as in "[3,null,2]".
std::string tokens_of(const json::Value& event) {
  return json::to_text(
      json::Array{event["inputTokens"], event["cachedTokens"], event["tokensOut"]});
}

// The first chunk comes at 0 ms and reports nothing. At 100 ms reasoning begins, which is reported
// at once. At 449 ms more reasoning is 1 ms too early, but the first output changes the phase. At
// 799 ms the full 350 ms have passed, so even a ping brings a report.
TEST_F(StreamWatcherTest, ReportsANewPhaseAtOnceAndOtherProgressSeldom) {
  start();
  auto reply = service.reply_live().head(200, kEventStream);
  auto client = post_raw("/v1/responses");
  const auto pass = [&](std::string chunk) {
    // The watcher sees a chunk before the tool gets it. Once the client has read it, the clock may
    // move without changing the time noted for it.
    reply.send(chunk);
    client.read_until(chunk);
  };
  pass(": opened");
  clock.advance(100ms);
  pass(std::string("\n") + kReasoning);
  clock.advance(349ms);
  pass(kReasoning);
  pass(kOutput);
  clock.advance(350ms);
  pass(": ping\n\n");
  pass(kCompleted);
  reply.finish();

  const json::Value end = end_event();
  // The 7 tokens of the final usage replace the 3 deltas counted until then.
  EXPECT_EQ(tokens_of(end), "[10,4,7]");
  EXPECT_EQ(end["phase"], "writing");
  json::Array progress;
  for (const auto& event : events_of_kind("progress")) {
    progress.push_back(json::Array{event["phase"], event["durMs"], event["tokensOut"]});
  }
  EXPECT_EQ(json::to_text(progress),
            R"([["reasoning",100,1],["writing",449,3],["writing",799,3]])");
}

TEST_F(StreamWatcherTest, FindsTheUsageInSingleBytesAndInAPlainAnswer) {
  start();
  must(gateway->set_upstream_override(relay_config()));
  auto reply = relay.reply_live().head(200, kEventStream);
  auto client = post_raw("/v1/responses");
  client.read_until("\r\n\r\n");
  for (const char byte : std::string(kOutput) + kCompleted) {
    reply.send({byte});
    // Each byte must arrive as a chunk of its own, so the events are pieced together across
    // chunks.
    client.read_until(fmt::format("1\r\n{}\r\n", byte));
  }
  // Codex hangs up as soon as it has the last event.
  client.close();
  EXPECT_EQ(tokens_of(end_event(0)), "[10,4,7]");

  relay.reply(Reply::json(R"({"usage":{"input_tokens":3,"output_tokens":2}})"));
  post("/v1/responses");
  EXPECT_EQ(tokens_of(end_event(1)), "[3,null,2]");
}

// Codex may leave as soon as a plain answer is whole, before the upstream has ended its body.
TEST_F(StreamWatcherTest, ReadsAPlainAnswerAsSoonAsItIsWhole) {
  start();
  auto reply = service.reply_live().head(403, {{"content-type", "application/json"}});
  auto client = post_raw("/v1/responses");
  const std::string answer =
      R"({"error":{"code":"account_disabled","message":"}"},"usage":{"input_tokens":3,"output_tokens":2}})";
  // The cut falls inside the error code, after "ac". The brace in the message is inside a string,
  // and must not be taken for the end of the object.
  reply.send(answer.substr(0, 20));
  client.read_until(answer.substr(0, 20));
  reply.send(answer.substr(20) + "\n");
  client.read_until("}}\n");
  client.close();
  // The upstream never ends its body, so `finish` is not reached. The refusal must have been
  // announced while the chunks were watched, since `break_off` does not ask the outcome scanner.
  EXPECT_TRUE(reply.wait_until_abandoned());

  EXPECT_EQ(tokens_of(end_event()), "[3,null,2]");
  EXPECT_EQ(json::to_text(events.payloads("codex-proxy-gate")), R"([{"code":"account_disabled"}])");
}

TEST_F(StreamWatcherTest, AnnouncesARefusalOfTheServiceOnceUntilARequestSucceeds) {
  start();
  // No blank line closes this event, so it is read when `finish` flushes the splitter.
  const Reply refusal{
      .headers = {{"content-type", "text/event-stream"}, {"x-request-id", "r1"}},
      .body = R"(data: {"type":"response.failed","response":{"error":{"code":"cyber_policy"}}})"};
  // Gives the number of all notices since the start, not those of this one answer.
  const auto notices_after = [&](net::ScriptedServer& upstream, const Reply& reply) {
    upstream.reply(reply);
    post("/v1/responses");
    return events.payloads("codex-proxy-gate").size();
  };
  EXPECT_EQ(notices_after(service, refusal), 1U);
  EXPECT_EQ(json::to_text(events.payloads("codex-proxy-gate").at(0)),
            R"({"code":"cyber_policy","request_id":"r1"})");
  // A success that comes with a notice of its own does not count.
  notices_after(service, {.headers = {{"x-pelmora-gate", "cyber_policy"}}});
  EXPECT_EQ(notices_after(service, refusal), 1U);
  // A success without a gate header makes the same refusal news again, hence the second notice.
  notices_after(service, {.headers = kEventStream, .body = kCompleted});
  EXPECT_EQ(notices_after(service, refusal), 2U);

  // This success comes first so that the count would rise to 3 if the relay's refusal were
  // announced. Otherwise the refusal could go unannounced just for being a repeat.
  notices_after(service, Reply::json("{}"));
  must(gateway->set_upstream_override(relay_config()));
  EXPECT_EQ(notices_after(relay, refusal), 2U);
}

}  // namespace
}  // namespace pelmora::gateway
