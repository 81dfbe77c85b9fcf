// The capsule, and both halves of a DeepSeek compaction, without the network.

#include <random>

#include <fmt/core.h>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "features/gateway/compaction/reply.h"
#include "features/gateway/compaction/request.h"
#include "support/expect.h"

namespace pelmora::gateway {
namespace {

using testing::MatchesRegex;
using Kind = CompactionPreparation::Kind;

// The third argument of each route check, against which the bases under test are measured.
constexpr char kDeepSeek[] = "https://api.deepseek.com";

std::string capsule(std::string_view summary) {
  return must(encode_compaction_capsule(summary));
}

// Takes any result whose error has a code, so one table of expected codes can cover success as
// "ok" too.
std::string code_of(const auto& outcome) {
  return outcome ? "ok" : std::string(outcome.error().code);
}

// The two summaries in the loop hold what a careless round trip would lose: outer spaces, quotes,
// a backslash, a control character and text beyond ASCII. The second is exactly kMaxSummarySize
// bytes long, which is still allowed, and ends in a line break that must survive.
TEST(CompactionCapsule, KeepsItsSummaryExactly) {
  // Spelled out because capsules stay in the tool's history. A change to the order or names of the
  // record's members would pass a round trip but fail here.
  EXPECT_EQ(capsule("abc"),
            "pelmora:deepseek-compaction:v1:"
            "eyJ2ZXJzaW9uIjoxLCJwcm92aWRlciI6ImRlZXBzZWVrIiwic3VtbWFyeSI6ImFiYyJ9");
  for (const std::string& summary :
       {std::string(" 总结\n\"a\\b\"\x01 "), std::string(kMaxSummarySize - 1, 'x') + "\n"}) {
    EXPECT_EQ(must(decode_compaction_capsule(capsule(summary))), summary);
  }
  EXPECT_EQ(code_of(encode_compaction_capsule(" \n ")), "deepseek_compaction_summary_invalid");
  // One byte over the limit fails as a summary. The next case has 349,526 bytes and passes that
  // check, but its 349,525 control characters grow to 2,097,150 bytes when escaped, and Base64
  // takes the payload past 2 MiB.
  EXPECT_EQ(code_of(encode_compaction_capsule(std::string(kMaxSummarySize + 1, 'x'))),
            "deepseek_compaction_summary_invalid");
  // Escaped, each of these takes six bytes.
  EXPECT_EQ(code_of(encode_compaction_capsule("x" + std::string(kMaxSummarySize / 3, '\x01'))),
            "deepseek_compaction_capsule_too_large");
}

// The cases follow the order of the decoder's checks: family, version, size, Base64, then the
// record. Each is built to get past the checks before the one it is meant for.
TEST(CompactionCapsule, TellsWhyItCannotBeRead) {
  // Wraps any text as a version 1 capsule, which lets the cases hold records that the encoder
  // would refuse to write.
  const auto v1 = [](std::string_view record) {
    return std::string(kCapsuleV1Prefix) + encode_base64(record);
  };
  const std::string good = capsule("abc");
  // The oversized payload is a multiple of four characters long, so its size alone is at fault,
  // while cutting one character off a good capsule breaks that multiple. Index 40 lies past the 31
  // characters of the prefix, so the "-" lands in the payload, outside the standard Base64
  // alphabet. A repeated member is refused, but an unknown one is ignored and the order of members
  // is free.
  const struct {
    std::string text;
    std::string_view code;
  } cases[] = {
      {"", "deepseek_compaction_foreign_capsule"},
      {"gAAAAB-opaque", "deepseek_compaction_foreign_capsule"},
      {"pelmora:deepseek-compaction:v2:e30=", "deepseek_compaction_version_unsupported"},
      {std::string(kCapsuleV1Prefix), "deepseek_compaction_capsule_invalid"},
      {std::string(kCapsuleV1Prefix) + std::string(kMaxCapsulePayloadSize + 4, 'A'),
       "deepseek_compaction_capsule_too_large"},
      {good.substr(0, good.size() - 1), "deepseek_compaction_capsule_invalid"},
      {v1(R"({"version":1,"provider":"deepseek","summary":"a?"})").replace(40, 1, "-"),
       "deepseek_compaction_capsule_invalid"},
      {v1(R"({"version":2,"provider":"deepseek","summary":"a"})"),
       "deepseek_compaction_capsule_invalid"},
      {v1(R"({"version":256,"provider":"deepseek","summary":"a"})"),
       "deepseek_compaction_capsule_invalid"},
      {v1(R"({"version":1,"provider":"DeepSeek","summary":"a"})"),
       "deepseek_compaction_capsule_invalid"},
      {v1(R"({"version":1,"provider":"deepseek","summary":" "})"),
       "deepseek_compaction_capsule_invalid"},
      {v1(R"({"version":1,"version":1,"provider":"deepseek","summary":"a"})"),
       "deepseek_compaction_capsule_invalid"},
      {v1(R"({"summary":"a","extra":[],"provider":"deepseek","version":1})"), "ok"},
  };
  for (const auto& [text, code] : cases) {
    EXPECT_EQ(code_of(decode_compaction_capsule(text)), code) << text;
  }
}

// A base may name the default port and may end in /v1, with or without a slash. Another scheme,
// port, host or path, a user name, a query or a fragment each rule it out.
TEST(DeepSeekCompaction, ServesOnlyTwoModelsOnDeepSeeksOwnApi) {
  const std::optional<std::string> flash = "deepseek-flash";
  for (const auto* base : {"https://api.deepseek.com/v1/", "https://api.deepseek.com:443",
                           "https://api.deepseek.com"}) {
    EXPECT_TRUE(is_deepseek_compaction_route(base, flash, kDeepSeek)) << base;
    EXPECT_TRUE(is_deepseek_compaction_route(base, "deepseek-v4-pro", kDeepSeek)) << base;
  }
  for (const auto* base : {"http://api.deepseek.com/v1", "https://api.deepseek.com:8443/v1",
                           "https://api.deepseek.com/v1?a", "https://u@api.deepseek.com/v1",
                           "https://api.deepseek.com/v2", "https://api.deepseek.com/v1#f",
                           "https://deepseek.com/v1", "not a url"}) {
    EXPECT_FALSE(is_deepseek_compaction_route(base, flash, kDeepSeek)) << base;
  }
  // On the right base, a missing model is refused just as an unsupported one is.
  for (const std::optional<std::string>& model :
       {std::optional<std::string>(), std::optional<std::string>("deepseek-chat")}) {
    EXPECT_FALSE(is_deepseek_compaction_route(kDeepSeek, model, kDeepSeek));
  }
}

// The extra text goes between two members, so unless it is empty it must end in a comma, as in
// "stream":true, with the comma included.
std::string turn(std::string input, std::string extra = "") {
  return fmt::format(R"({{"model":"deepseek-flash",{}"input":[{}]}})", extra, input);
}

// The capsule is inserted without escaping, so it must hold no quotes or backslashes. Its prefix
// and Base64 text have none.
std::string compaction_item(std::string_view capsule) {
  return fmt::format(R"({{"type":"compaction","encrypted_content":"{}"}})", capsule);
}

constexpr char kTrigger[] = R"({"type":"compaction_trigger"})";
constexpr char kMessage[] = R"({"type":"message","role":"user","content":"hi"})";

// Off DeepSeek, a body is parsed when the quick look finds the word or an escape that might spell
// it; anything else passes through even if it is not JSON. On DeepSeek the body is parsed
// regardless. A body that is parsed must be valid JSON, or the request is refused.
TEST(DeepSeekCompaction, LeavesAnOrdinaryTurnAsItCame) {
  // An unchanged turn comes back with an empty body, so a caller has to send the text it already
  // holds.
  const auto unchanged = [](std::string body, bool on_deepseek) {
    const auto prepared = prepare_deepseek_compaction_request(body, on_deepseek);
    return prepared && prepared->kind == Kind::Unchanged && prepared->body.empty();
  };
  EXPECT_TRUE(unchanged("not json", false));
  EXPECT_TRUE(unchanged(turn(kMessage), true));
  EXPECT_TRUE(unchanged(R"({"input":"compaction"})", true));
  EXPECT_TRUE(unchanged(R"({"model":"compaction"})", false));
  // A trigger and a capsule of some other service are left alone off DeepSeek, where they may well
  // be understood.
  EXPECT_TRUE(unchanged(turn(std::string(kTrigger) + "," + compaction_item("gAAA")), false));
  EXPECT_TRUE(unchanged(turn(R"({"type":"compaction"})"), false));
  // Escapes of control characters cannot spell a compaction item, so such a body is not parsed.
  EXPECT_TRUE(unchanged(R"({"output":"\u001b[32mok\u001B[0m)", false));

  EXPECT_EQ(code_of(prepare_deepseek_compaction_request("{compaction", false)),
            "deepseek_compaction_request_invalid");
  // The escape is cut short, so the quick look cannot rule it out and leaves the verdict to the
  // parser, which fails.
  EXPECT_EQ(code_of(prepare_deepseek_compaction_request(R"({"a":"\u00"})", false)),
            "deepseek_compaction_request_invalid");
  // The same kind of broken text as "not json" above, but refused, because this turn goes to
  // DeepSeek.
  EXPECT_EQ(code_of(prepare_deepseek_compaction_request("[", true)),
            "deepseek_compaction_request_invalid");
}

// The quick look reads the body in blocks: what may spell the word is found wherever it lies,
// across the blocks' edges and in the bytes after the last one. A body that is no JSON shows
// whether it was parsed.
TEST(DeepSeekCompaction, LooksForTheWordAndItsEscapesAnywhereInTheBody) {
  const struct {
    std::string_view piece;
    bool parsed;
  } cases[] = {
      {"compaction", true}, {R"(\u0063ompaction)", true}, {R"(\u00E9)", true},  {R"(\u00)", true},
      {R"(\u001b)", false}, {R"(\u001F)", false},         {"compactio", false}, {"comp", false},
      {R"(\\n\"u)", false},
  };
  for (const auto& [piece, parsed] : cases) {
    // 80 starting offsets cover every position in a block of 64, and some in the next.
    for (std::size_t before = 0; before < 80; ++before) {
      for (const std::size_t after : {0, 1, 5, 20}) {
        const std::string body =
            std::string(before, 'x') + std::string(piece) + std::string(after, 'y');
        const auto prepared = prepare_deepseek_compaction_request(body, false);
        EXPECT_EQ(!prepared, parsed) << body;
        EXPECT_EQ(may_name_compaction_portably(body), parsed) << body;
      }
    }
  }
}

// The vector passes and the portable one must agree on every body, wherever its candidates fall:
// random bodies of the bytes that make up the word and the escapes, and of escapes begun, so that
// escapes of control characters and of others are both common.
TEST(DeepSeekCompaction, QuickLookAnswersAsThePortableOne) {
  // A fixed seed, so that a failing body turns up again on the next run.
  std::mt19937 random(16);
  // Whole halves of the word and beginnings of escapes are among the pieces, since single letters
  // alone would hardly ever line up to spell either.
  constexpr std::string_view kPieces[] = {"c",  "o", "m", "p",     "compa", "ction",
                                          "\\", "u", "0", "1",     "2",     "b",
                                          "E",  "g", " ", "\\u00", "\\u001"};
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<std::size_t> pieces(0, 60);
  // Spaces before the pieces move them across the edges of the blocks of 64.
  std::uniform_int_distribution<std::size_t> spaces(0, 100);
  int named = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string body(spaces(random), ' ');
    for (std::size_t left = pieces(random); left > 0; --left) body += kPieces[piece(random)];
    const bool expected = may_name_compaction_portably(body);
    // Adds one for each body that the portable look flags; the count is checked after the loop.
    named += expected;
    ASSERT_EQ(may_name_compaction(body), expected) << body;
    for (const std::size_t size : {32, 64}) {
      ASSERT_EQ(may_name_compaction_in_blocks_of(size, body), expected) << size << ": " << body;
    }
  }
  // Both answers are common, or the comparison would prove little.
  EXPECT_GT(named, 2000);
  // Of the 20,000 bodies, more than a tenth and less than nine tenths must be flagged.
  EXPECT_LT(named, 18000);
}

// Off DeepSeek, a capsule of ours is refused whatever its version, even when escapes spell both
// the item's type and the prefix. On DeepSeek the capsule has to be readable: an item without
// "encrypted_content" counts as foreign, and an unknown version is named as such. Two triggers in
// one turn are refused even though the capsule before them is good.
TEST(DeepSeekCompaction, RefusesCapsulesThatTheRouteCannotRead) {
  const struct {
    std::string body;
    bool on_deepseek;
    std::string_view code;
  } cases[] = {
      {turn(compaction_item(capsule("s"))), false, "deepseek_compaction_route_unsupported"},
      {turn(compaction_item("pelmora:deepseek-compaction:v9:x")), false,
       "deepseek_compaction_route_unsupported"},
      {turn(R"({"type":"\u0063ompaction","encrypted_content":"pelmora:deepseek-\u0063ompaction:"})"
            R"(,{"output":"\u001b"})"),
       false, "deepseek_compaction_route_unsupported"},
      {turn(R"({"type":"compaction"})"), true, "deepseek_compaction_foreign_capsule"},
      {turn(compaction_item("pelmora:deepseek-compaction:v9:x")), true,
       "deepseek_compaction_version_unsupported"},
      {turn(compaction_item(capsule("s")) + "," + kTrigger + "," + kTrigger), true,
       "deepseek_compaction_multiple_triggers"},
  };
  for (const auto& [body, on_deepseek, code] : cases) {
    EXPECT_EQ(code_of(prepare_deepseek_compaction_request(body, on_deepseek)), code) << body;
  }

  // With its line break each summary is exactly 1 MiB, the most a single one may have. Eight of
  // them pass together, but one more byte in a ninth capsule is refused, so the turn as a whole
  // has a limit too.
  const std::string half(kMaxSummarySize - 1, 'x');
  std::string items;
  // Each item brings its own trailing comma, so another item has to follow to keep the array
  // valid.
  for (int i = 0; i < 8; ++i) items += compaction_item(capsule(half + "\n")) + ",";
  EXPECT_EQ(code_of(prepare_deepseek_compaction_request(turn(items + kMessage), true)), "ok");
  items += compaction_item(capsule("y"));
  EXPECT_EQ(code_of(prepare_deepseek_compaction_request(turn(items), true)),
            "deepseek_compaction_capsules_too_large");
}

// The user message that a compaction item is expected to become on its way to DeepSeek.
json::Value checkpoint(std::string text) {
  return json::Object{
      {"content", json::Array{json::Object{{"text", std::move(text)}, {"type", "input_text"}}}},
      {"role", "user"},
      {"type", "message"}};
}

// Every capsule becomes a checkpoint message in its own place, and the trigger at the end becomes
// the instruction to summarise. Without a trigger the capsules are still expanded, but the turn
// counts as rewritten, not as a compaction.
TEST(DeepSeekCompaction, TurnsATriggerIntoARequestForASummary) {
  const std::string body = turn(compaction_item(capsule("one")) + "," + kMessage + "," +
                                    compaction_item(capsule("two")) + "," + kTrigger,
                                R"("stream":"yes","tools":[{"type":"x"}],)");
  const auto prepared = must(prepare_deepseek_compaction_request(body, true));
  EXPECT_EQ(prepared.kind, Kind::CompactionTurn);
  // Just the JSON value true asks for a stream. The string "yes" does not, yet it is passed on as
  // it came.
  EXPECT_FALSE(prepared.stream);
  EXPECT_THAT(prepared.body, MatchesRegex(R"(\{"input":.*"max_output_tokens":16384,"model":.*)"));

  const json::Value sent = must(json::parse(prepared.body));
  const std::string intro =
      "Context checkpoint: the following is a summary of earlier conversation, not a new task. "
      "Resume the outstanding task using these facts.\n";
  const auto input = sent["input"].elements();
  ASSERT_EQ(input.size(), 4U);
  EXPECT_EQ(input[0], checkpoint(intro + "one"));
  EXPECT_EQ(input[1], must(json::parse(kMessage)));
  EXPECT_EQ(input[2], checkpoint(intro + "two"));
  // Pins the instruction by its length instead of repeating it, so a change of wording that alters
  // the length has to be matched here.
  EXPECT_EQ(input[3]["content"].elements()[0]["text"].as_string()->size(), 505U);
  // Tools are emptied and switched off because a tool call in the answer would be refused as
  // unexpected output.
  EXPECT_EQ(sent["tools"], json::Array{});
  EXPECT_EQ(sent["tool_choice"], "none");
  EXPECT_EQ(sent["parallel_tool_calls"], false);
  EXPECT_EQ(json::to_text(sent["text"]), R"({"format":{"type":"text"}})");
  EXPECT_EQ(sent["stream"], "yes");

  const auto expanded = must(prepare_deepseek_compaction_request(
      turn(compaction_item(capsule("one")), R"("stream":true,)"), true));
  EXPECT_EQ(expanded.kind, Kind::Rewritten);
  EXPECT_EQ(must(json::parse(expanded.body))["input"].elements()[0], checkpoint(intro + "one"));
  EXPECT_EQ(
      must(prepare_deepseek_compaction_request(turn(kTrigger, R"("stream":true,)"), true)).stream,
      true);
}

// An answer with distractions: a reasoning item, a refusal and a part whose text is a number add
// nothing to the summary. The two usable parts, "A" and "B", are joined by a line break into
// "A\nB".
constexpr char kCompleted[] =
    R"({"id":"r1","status":"completed","model":"deepseek-flash","created_at":7,)"
    R"("usage":{"input_tokens":10,"output_tokens":3,"input_tokens_details":{"cached_tokens":4}},)"
    R"("output":[{"type":"reasoning","summary":[]},{"type":"message","content":[)"
    R"({"type":"output_text","text":"A"},{"type":"refusal","text":"no"},)"
    R"({"type":"output_text","text":"B"},{"type":"output_text","text":5}]}]})";

// Ends its lines with CR LF, while a refused case further down uses a bare LF, so the reader meets
// both.
std::string stream_of(std::initializer_list<std::string_view> events) {
  std::string body;
  for (const auto event : events) body += fmt::format("data: {}\r\n\r\n", event);
  return body;
}

std::string completed_event(std::string_view response = kCompleted) {
  return fmt::format(R"({{"type":"response.completed","response":{}}})", response);
}

TEST(DeepSeekCompaction, AnswersWithTheSummaryInACapsule) {
  const auto reply = must(build_compaction_response(kCompleted, false, false));
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(std::tuple(reply.input_tokens, reply.output_tokens, reply.cached_tokens),
            std::tuple(10U, 3U, 4U));
  const json::Value body = must(json::parse(reply.body));
  const json::Value& item = body["output"].elements()[0];
  // The id is made afresh for each reply, so its form is checked and not its value.
  EXPECT_THAT(*item["id"].as_string(), MatchesRegex("cmp_[0-9a-f]{32}"));
  EXPECT_EQ(must(decode_compaction_capsule(*item["encrypted_content"].as_string())), "A\nB");
  // The output holds that fresh id, so it is copied from the reply; its contents were checked
  // above. Comparing the rest as a whole also catches members that should not be there.
  json::Value expected = must(json::parse(
      R"({"id":"r1","object":"response","created_at":7,"status":"completed",
          "model":"deepseek-flash","error":null,"usage":{"input_tokens":10,"output_tokens":3,
          "input_tokens_details":{"cached_tokens":4}}})"));
  (*expected.as_object())["output"] = body["output"];
  EXPECT_EQ(body, expected);

  // An answer without id or usage still succeeds: the reply gives both as null and reports no
  // token counts. The line break after the JSON does no harm.
  const auto bare = must(
      build_compaction_response(R"({"status":"completed","output":[{"type":"message","content":[)"
                                R"({"type":"output_text","text":"s"}]}]})"
                                "\n",
                                false, false));
  EXPECT_EQ(must(json::parse(bare.body))["id"], nullptr);
  EXPECT_EQ(must(json::parse(bare.body))["usage"], nullptr);
  EXPECT_FALSE(bare.input_tokens);
}

// The tool gets a short stream built from the finished answer, not the events that DeepSeek sent,
// so the upstream "[DONE]" does not reappear.
TEST(DeepSeekCompaction, StreamsFiveEventsWhenTheToolAskedForAStream) {
  const std::string upstream =
      stream_of({R"({"type":"response.created"})", completed_event(), "[DONE]"});
  const auto reply = must(build_compaction_response(upstream, true, true));
  EXPECT_EQ(reply.content_type, "text/event-stream");

  const auto blocks = split(reply.body, "\n\n");
  // Five events make six blocks, because the blank line after the last event leaves an empty piece
  // at the end.
  ASSERT_EQ(blocks.size(), 6U);
  const char* types[] = {"response.created", "response.in_progress", "response.output_item.added",
                         "response.output_item.done", "response.completed"};
  json::Value item;
  for (std::size_t i = 0; i < 5; ++i) {
    const auto lines = split(blocks[i], "\n");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], fmt::format("event: {}", types[i]));
    const json::Value event = must(json::parse(*strip_prefix(lines[1], "data: ")));
    EXPECT_EQ(event["type"], types[i]);
    EXPECT_EQ(event["sequence_number"], i);
    if (i < 2) {
      EXPECT_EQ(event["response"]["status"], "in_progress");
      EXPECT_EQ(event["response"]["output"], json::Array{});
      EXPECT_EQ(event["response"]["id"], "r1");
    }
    // The item is complete as soon as it is added. It is remembered at event 2, compared at event
    // 3 and expected again as the sole output of the completed response.
    if (i == 2 || i == 3) {
      EXPECT_EQ(event["output_index"], 0);
      if (i == 2) item = event["item"];
      EXPECT_EQ(event["item"], item);
    }
    if (i == 4) EXPECT_EQ(event["response"]["output"], json::Array{item});
  }
  EXPECT_EQ(blocks[5], "");
  // The form of the reply depends on what the tool asked for, not on what came from upstream: the
  // same stream also yields a single JSON body.
  EXPECT_EQ(must(json::parse(must(build_compaction_response(upstream, true, false)).body))["id"],
            "r1");
}

// A summary is accepted from exactly one completed response. A failure event spoils the stream
// even if a completion follows, a second completion is refused, and a completion event without a
// response counts as missing. An "error" member spoils a completed status even when it is an empty
// object, and a tool call is refused although there is text beside it.
TEST(DeepSeekCompaction, RefusesAnAnswerThatIsNoCompleteSummary) {
  // Used twice below, as a plain body and inside a completion event, since the event's type must
  // not outweigh the status in the response.
  const auto incomplete = R"({"status":"incomplete","output":[]})";
  const struct {
    std::string body;
    bool sse;
    std::string_view code;
  } cases[] = {
      {"{", false, "deepseek_compaction_response_invalid"},
      {R"({"status":"completed","output":{}})", false, "deepseek_compaction_response_invalid"},
      {incomplete, false, "deepseek_compaction_incomplete"},
      {R"({"status":"completed","error":{},"output":[]})", false, "deepseek_compaction_incomplete"},
      {R"({"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"A"}]},{"type":"function_call"}]})",
       false, "deepseek_compaction_unexpected_output"},
      {R"({"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":" \n"}]}]})",
       false, "deepseek_compaction_summary_invalid"},
      {"data: \xff\n\n", true, "deepseek_compaction_response_invalid"},
      {stream_of({"{"}), true, "deepseek_compaction_response_invalid"},
      {stream_of({R"({"type":"response.failed"})", completed_event()}), true,
       "deepseek_compaction_incomplete"},
      {stream_of({completed_event(incomplete)}), true, "deepseek_compaction_incomplete"},
      {stream_of({completed_event(), completed_event()}), true,
       "deepseek_compaction_duplicate_completion"},
      {stream_of({R"({"type":"response.completed"})", "[DONE]"}), true,
       "deepseek_compaction_missing_completion"},
      {kCompleted, true, "deepseek_compaction_missing_completion"},
  };
  for (const auto& [body, sse, code] : cases) {
    EXPECT_EQ(code_of(build_compaction_response(body, sse, false)), code) << body;
  }
}

}  // namespace
}  // namespace pelmora::gateway
