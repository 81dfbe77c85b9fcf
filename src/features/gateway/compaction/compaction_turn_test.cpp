// A DeepSeek compaction through the whole gateway, with a stand-in for DeepSeek's API.

#include <algorithm>

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/net/testing/raw_server.h"
#include "features/gateway/compaction/capsule.h"
#include "features/gateway/testing/gateway_fixture.h"

namespace pelmora::gateway {
namespace {

using net::Headers;
using testing::HasSubstr;

class CompactionTurnTest : public GatewayFixture {
 protected:
  // Makes the relay's own origin count as DeepSeek's, so that routes to it pass the origin check.
  CompactionTurnTest() { settings.deepseek_origin = relay.url(""); }

  // Adds the catalog route "ds": a tool that asks for "ds--deepseek-flash" reaches the relay with
  // the model "deepseek-flash".
  void start_with_deepseek() {
    start();
    must(gateway->set_catalog_routes({{"ds", relay_config()}}));
  }

  // `input` is pasted in as raw JSON, so it may hold one item or several with commas between them.
  static std::string turn(std::string_view model, std::string_view input, bool stream = false) {
    return fmt::format(R"({{"model":"{}","stream":{},"input":[{}]}})", model, stream, input);
  }

  json::Value error_of(const net::FetchedResponse& answer) {
    return must(json::parse(answer.body))["error"];
  }
};

constexpr char kTrigger[] = R"({"type":"compaction_trigger"})";
// The counts 9 and 2 come back in the end event, and "the facts" is the text the capsule must
// hold.
constexpr char kSummaryAnswer[] =
    R"({"id":"r","status":"completed","usage":{"input_tokens":9,"output_tokens":2},)"
    R"("output":[{"type":"message","content":[{"type":"output_text","text":"the facts"}]}]})";

// Follows one capsule from the trigger to the next turn, then shows it to a route that cannot read
// it, first in a small body and then in a large one.
TEST_F(CompactionTurnTest, ACapsuleMakesTheRoundTripOnDeepSeek) {
  start_with_deepseek();
  relay.reply({.headers = {{"content-type", "application/json"}, {"etag", "e"}, {"x-kept", "1"}},
               .body = kSummaryAnswer});
  // The tool asks for a stream while the relay answers with plain JSON, so the reply's form must
  // follow the tool.
  const auto compacted = post("/v1/responses", turn("ds--deepseek-flash", kTrigger, true));

  EXPECT_EQ(compacted.status, 200);
  EXPECT_EQ(compacted.headers.get("content-type"), "text/event-stream");
  EXPECT_EQ(compacted.headers.get("x-kept"), "1");
  EXPECT_FALSE(compacted.headers.contains("etag"));
  const json::Value sent = must(json::parse(relay.request().body));
  EXPECT_EQ(sent["model"], "deepseek-flash");
  EXPECT_EQ(sent["max_output_tokens"], 16384);
  const json::Value end = end_event();
  // `bytesOut` is the size of the body written for the tool, not of the one the relay sent.
  EXPECT_EQ(std::tuple(end["status"], end["inputTokens"], end["tokensOut"], end["bytesOut"]),
            std::tuple(json::Value(200), json::Value(9), json::Value(2),
                       json::Value(compacted.body.size())));

  const std::string_view done_event = "event: response.output_item.done\ndata: ";
  const auto done = compacted.body.find(done_event);
  ASSERT_NE(done, std::string::npos);
  const auto data = std::string_view(compacted.body).substr(done + done_event.size());
  // The event's JSON stands on a single data line, so it ends at the first line feed.
  const json::Value item = must(json::parse(data.substr(0, data.find('\n'))))["item"];
  const std::string capsule(*item["encrypted_content"].as_string());
  EXPECT_EQ(must(decode_compaction_capsule(capsule)), "the facts");

  // The tool sends the item back with its next turn: DeepSeek reads the summary as plain text,
  // and any other route refuses it.
  relay.reply({.body = "next"});
  const std::string next = turn("ds--deepseek-flash", json::to_text(item));
  EXPECT_EQ(post("/v1/responses", next).body, "next");
  EXPECT_THAT(relay.request(1).body, HasSubstr(R"("text":"Context checkpoint: )"));
  // The doubled backslash matches the escaped line feed in the JSON text, between the
  // introduction's last words and the summary.
  EXPECT_THAT(relay.request(1).body, HasSubstr("these facts.\\nthe facts"));
  EXPECT_THAT(relay.request(1).body, Not(HasSubstr(capsule)));

  // Without the "ds--" prefix the turn takes another route, where a capsule is refused instead of
  // passed on unread.
  const auto elsewhere = post("/v1/responses", turn("gpt-5", json::to_text(item)));
  EXPECT_EQ(elsewhere.status, 422);
  EXPECT_EQ(elsewhere.headers.get(kFailureHeader), "compaction_failed");
  EXPECT_EQ(error_of(elsewhere)["type"], "deepseek_compaction_route_unsupported");
  // Index 2 is the third turn, as the events count from zero.
  EXPECT_EQ(end_event(2)["error"], "deepseek_compaction_route_unsupported");

  // A body over a MiB is read on the pool, with the same answers.
  const std::string large = fmt::format(R"({{"type":"message","role":"user","content":"{}"}},{})",
                                        std::string(1100 * 1024, 'x'), json::to_text(item));
  // The filler alone is 1100 * 1024 = 1126400 bytes, above the 1048576 that are still parsed on
  // the loop.
  const auto large_elsewhere = post("/v1/responses", turn("gpt-5", large));
  EXPECT_EQ(large_elsewhere.status, 422);
  EXPECT_EQ(error_of(large_elsewhere)["type"], "deepseek_compaction_route_unsupported");
  relay.reply({.body = "large"});
  EXPECT_EQ(post("/v1/responses", turn("ds--deepseek-flash", large)).body, "large");
  // The relay's third request, though this is the fifth turn: the two refused ones never reached
  // it.
  EXPECT_THAT(relay.request(2).body, HasSubstr(R"("text":"Context checkpoint: )"));
  EXPECT_THAT(relay.request(2).body, Not(HasSubstr(capsule)));
  EXPECT_EQ(service.requests().size(), 1U);  // Only the capabilities.
}

// Four turns fail in four ways: an error status, a stall, a body that is no JSON, and a stream
// without its completion.
TEST_F(CompactionTurnTest, AFailedSummaryReachesNeitherTheToolsHistoryNorPassesAsSuccess) {
  // Short, so that the stalled answer below runs into the deadline quickly.
  settings.compaction_deadline = 300ms;
  start_with_deepseek();
  const auto compact = [&] { return post("/v1/responses", turn("ds--deepseek-v4-pro", kTrigger)); };

  // An upstream error status goes through with its own body and is not turned into a compaction
  // failure.
  relay.reply({.status = 500, .body = "busy"});
  EXPECT_EQ(compact().body, "busy");

  // One event and then silence: the body never ends, so only the deadline can finish the turn.
  auto stalled = relay.reply_live();
  stalled.head(200, {{"content-type", "text/event-stream"}}).send("data: {}\n\n");
  auto answer = compact();
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(error_of(answer)["type"], "deepseek_compaction_timeout");
  EXPECT_EQ(error_of(answer)["message"], compaction_messages::kRetry);
  EXPECT_TRUE(stalled.wait_until_abandoned());

  // Only this spelling tells a stream.
  relay.reply({.headers = {{"content-type", "Text/Event-Stream"}}, .body = "data: {}\n\n"});
  // Taken as plain JSON, the body fails to parse at "data:".
  EXPECT_EQ(error_of(compact())["type"], "deepseek_compaction_response_invalid");

  // A parameter after the media type still counts as a stream. Its one event is valid but
  // completes nothing.
  relay.reply({.headers = {{"content-type", "text/event-stream; charset=utf-8"}},
               .body = "data: {\"type\":\"response.created\"}\n\n"});
  answer = compact();
  EXPECT_EQ(error_of(answer)["type"], "deepseek_compaction_missing_completion");
  EXPECT_EQ(answer.headers.get(kFailureHeader), "compaction_failed");
  const json::Value end = end_event(3);
  EXPECT_EQ(std::tuple(end["status"], end["error"], end["failure"]),
            std::tuple(json::Value(502), json::Value("deepseek_compaction_missing_completion"),
                       json::Value("compaction_failed")));
  EXPECT_EQ(gateway->status().requests_active, 0U);
}

// A tool that goes away must be recorded as a client abort, with status 499, and not as a 502 from
// DeepSeek.
TEST_F(CompactionTurnTest, AToolThatLeavesWhileTheSummaryComesIsNoFailedCompaction) {
  start_with_deepseek();
  auto summary = relay.reply_live();
  auto tool = post_raw("/v1/responses", turn("ds--deepseek-v4-pro", kTrigger));
  // Half a JSON object keeps the answer open, so the gateway is still collecting when the tool
  // leaves.
  summary.head(200, {{"content-type", "application/json"}}).send(R"({"id":)");
  // Waits until the answer is being received; closing earlier would test a different moment of the
  // request.
  EXPECT_TRUE(eventually([&] {
    const auto phases = events_of_kind("phase");
    return std::ranges::any_of(phases,
                               [](const json::Value& e) { return e["phase"] == "receiving"; });
  }));
  tool.close();
  EXPECT_TRUE(summary.wait_until_abandoned());

  const json::Value end = end_event();
  EXPECT_EQ(std::tuple(end["status"], end["failure"]),
            std::tuple(json::Value(499), json::Value("client_aborted")));
  EXPECT_EQ(gateway->status().requests_active, 0U);
  // Stopped before the count, so that a second end event written late would show up too.
  gateway->stop();
  EXPECT_EQ(events_of_kind("end").size(), 1U);
}

// The declared 8388609 bytes are one more than 8 * 1024 * 1024. Only a single byte follows, so the
// refusal can come from the header alone.
TEST_F(CompactionTurnTest, RefusesAnAnswerThatDeclaresTooLargeABodyUnread) {
  net::RawServer deepseek([](net::RawPeer& peer) -> Task<> {
    const std::string head = to_ascii_lower(co_await peer.read_until());
    // 16 is the length of "content-length: "; `std::stoul` then stops at the end of the digits.
    const auto size = head.substr(head.find("content-length: ") + 16);
    co_await peer.read(std::stoul(size));
    co_await peer.write("HTTP/1.1 200 OK\r\ncontent-length: 8388609\r\n\r\n{");
    co_await peer.await_close();
  });
  // Replaces the relay's origin from the constructor, and must do so before `start()`.
  settings.deepseek_origin = deepseek.url("").origin();
  start();
  must(gateway->set_catalog_routes(
      {{"ds", {{.base_url = deepseek.url("/v1").text(), .api_key = "k"}}}}));

  const auto answer = post("/v1/responses", turn("ds--deepseek-flash", kTrigger));
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(error_of(answer)["type"], "deepseek_compaction_response_too_large");
  // The gateway drops the connection and does not wait for the rest of the body.
  EXPECT_TRUE(eventually([&] { return deepseek.connections_closed() == 1; }));
}

}  // namespace
}  // namespace pelmora::gateway
