#include <algorithm>
#include <random>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>

#include "features/gateway/usage/testing/findings.h"

namespace pelmora::gateway {
namespace {

using enum AnswerFormat;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr OutcomeSignal kSuccess;
constexpr std::string_view kCounts =
    R"({"input_tokens":10,"input_tokens_details":{"cached_tokens":4},"output_tokens":7,"x":[1]})";
constexpr Usage kUsage{10, 7, InputDetails{4}};

/// Also expects the same findings wherever the chunks end, and from events that one splitter gives
/// to both scanners.
Findings scan(std::string_view answer, AnswerFormat format = EventStream, int status = 200) {
  const Findings whole = scan_in_chunks(answer, answer.size(), format, status);
  for (const std::size_t size : {1, 2, 23, 37, 38, 64}) {
    EXPECT_EQ(scan_in_chunks(answer, size, format, status), whole) << answer << " by " << size;
    if (format == EventStream) {
      EXPECT_EQ(scan_split_events(answer, size, status), whole) << answer << " split by " << size;
    }
  }
  if (format == EventStream) EXPECT_EQ(scan_split_events(answer, answer.size(), status), whole);
  return whole;
}

std::string event(std::string_view data) {
  return fmt::format("data: {}\n\n", data);
}

std::string last_event(std::string_view type, std::string_view usage, std::string_view text = "}") {
  return event(fmt::format(R"({{"type":"{}","response":{{"output":["{}"],"usage":{}}}}})", type,
                           text, usage));
}

TEST(UsageScanner, TakesTheUsageOfTheEventThatEndsAStream) {
  const std::string completed = last_event("response.completed", kCounts);
  const std::pair<std::string, std::optional<Usage>> cases[] = {
      {completed, kUsage},
      {last_event("response.incomplete", kCounts), kUsage},
      {last_event("response.failed", kCounts), kUsage},
      {last_event("response.output_text.delta", kCounts), {}},
      {completed.substr(0, completed.size() - 2), kUsage},
      {completed.substr(0, completed.size() - 3), {}},
      {"data:{\"response\":{\"usage\":\r\ndata: {\"output_tokens\":1}},\"type\":"
       "\"response.completed\"}\r\n\r\n",
       Usage{.output_tokens = 1}},
      // A later usage replaces the whole, and an unreadable one nothing.
      {completed + last_event("response.failed", R"({"input_tokens":null})"), Usage{}},
      {completed + last_event("response.failed", "null"), kUsage},
      {completed + last_event("response.failed", R"({"input_tokens":1.5})"), kUsage},
      {completed + last_event("response.failed", R"({"input_tokens":-1})"), kUsage},
      {event("{\"broken") + event("[]") + completed, kUsage},
      // The object that begins an event's data is read alone: what follows it, on its line or on
      // the event's later data lines, is not part of it.
      {completed.substr(0, completed.size() - 2) + " [DONE]\n\n", kUsage},
      {completed.substr(0, completed.size() - 1) + "data: [DONE]\n\n", kUsage},
      {"data: \f" + completed.substr(6), kUsage},
      {"data: x" + completed.substr(6), {}},
      // The response may be written as the array of its one field; a record that is not whole
      // has no usage.
      {event(R"({"type":"response.completed","response":[{"output_tokens":2}]})"),
       Usage{.output_tokens = 2}},
      {completed + event(R"({"type":"response.failed","response":[{"output_tokens":2},1]})"),
       kUsage},
      {completed + event(R"({"type":"response.failed","response":{"usage":{},"usage":{}}})"),
       kUsage},
      {completed + event(R"({"type":"response.failed","response":{"usage":{}},"response":{}})"),
       kUsage},
      // An answer repeats the request's tool schemas, with whatever numbers they hold.
      {event(R"({"type":"response.completed","response":{"max":18446744073709552000,"usage":{}}})"),
       Usage{}},
  };
  for (const auto& [stream, usage] : cases) EXPECT_EQ(scan(stream).usage, usage) << stream;
}

TEST(UsageScanner, TakesTheTopLevelUsageOfAPlainAnswer) {
  EXPECT_EQ(scan(fmt::format("\n {{\"type\":\"message\",\"usage\":{}}}\n", kCounts), Json).usage,
            kUsage);
  EXPECT_EQ(scan(R"({"response":{"usage":{"input_tokens":1}}})", Json).usage, std::nullopt);
  EXPECT_EQ(scan(last_event("response.completed", kCounts), Json).usage, std::nullopt);
  // An answer of which one of the three members is unreadable has no usage at all.
  const std::pair<std::string_view, std::optional<Usage>> cases[] = {
      {R"({"type":null,"response":null,"usage":{"input_tokens":1}})", Usage{.input_tokens = 1}},
      {R"({"usage":{"input_tokens":1},"response":{"usage":{"input_tokens":-1}}})", {}},
      {R"({"usage":{"input_tokens":1},"response":"done"})", {}},
      {R"({"type":5,"usage":{"input_tokens":1}})", {}},
      {R"({"usage":{"input_tokens":1},"usage":{"input_tokens":2}})", {}},
  };
  for (const auto& [answer, usage] : cases) EXPECT_EQ(scan(answer, Json).usage, usage) << answer;
}

// A scanner that went over its buffer again for each chunk would not end within the test's time.
TEST(UsageScanner, StaysLinearOnHugeEventsAndPassesOverThoseBeyondItsLimit) {
  const auto with_image = [](std::size_t size) {
    return last_event("response.completed", kCounts, std::string(size, 'A'));
  };
  EXPECT_EQ(scan_in_chunks(with_image(24 * kMiB), 64, EventStream).usage, kUsage);
  const std::string stream = with_image(64 * kMiB);
  EXPECT_EQ(scan_in_chunks(stream, kMiB, EventStream).usage, std::nullopt);
  EXPECT_EQ(scan_in_chunks(stream + with_image(1), kMiB, EventStream).usage, kUsage);

  // The limit is the object's: the event's other lines and its field names do not count.
  const std::size_t object_without_text =
      with_image(0).size() - std::string_view("data: \n\n").size();
  const std::string largest =
      "event: response.completed\n" + with_image(64 * kMiB - object_without_text);
  EXPECT_EQ(scan_in_chunks(largest, kMiB, EventStream).usage, kUsage);
  EXPECT_EQ(scan_split_events(largest, kMiB).usage, kUsage);
  const std::string too_large = with_image(64 * kMiB - object_without_text + 1);
  EXPECT_EQ(scan_split_events(too_large, kMiB).usage, std::nullopt);
}

TEST(DeltaCounter, CountsNamesInCompleteLinesAndKnowsTheLatestAtOnce) {
  const std::string output = net::format_stream_event(
      "response.output_text.delta", R"({"type":"response.output_text.delta","delta":"a.delta"})");
  const std::string summary = event(R"({"type":"response.reasoning_summary_text.delta"})");
  const std::string other = event(R"({"type":"response.function_call_arguments.delta"})");
  EXPECT_EQ(scan(other), Findings{});
  EXPECT_EQ(scan(summary + output + other),
            (Findings{.deltas = 3, .latest_delta = DeltaKind::Output}));
  EXPECT_EQ(scan(output + summary), (Findings{.deltas = 3, .latest_delta = DeltaKind::Reasoning}));
  EXPECT_EQ(scan(output + "event: response.reasoning_text.delta"),
            (Findings{.deltas = 2, .latest_delta = DeltaKind::Reasoning}));
}

// The vector search and the portable one count as the plain reading does, after every chunk:
// each name once, in the lines that are complete, and the latest wherever it stands. Random
// streams of pieces of names, cut at random, so that names fall across chunks and blocks.
TEST(DeltaCounter, CountsAsAPlainReadingWhereverChunksAndBlocksEnd) {
  constexpr std::string_view kNames[] = {"response.output_text.delta",
                                         "response.reasoning_text.delta",
                                         "response.reasoning_summary_text.delta"};
  constexpr std::string_view kPieces[] = {kNames[0],   kNames[1], kNames[2], ".delta", ".del",
                                          "response.", "_text",   "\n",      "x",      " "};
  const auto plain_reading = [&](std::string_view seen) {
    Findings findings;
    const std::size_t complete = seen.rfind('\n') + 1;
    for (std::size_t at = seen.find(".delta"); at != std::string_view::npos;
         at = seen.find(".delta", at + 1)) {
      const std::string_view before = seen.substr(0, at + 6);
      const auto named = [&](std::string_view name) { return before.ends_with(name); };
      if (!std::ranges::any_of(kNames, named)) continue;
      findings.deltas += at + 6 <= complete;
      findings.latest_delta = named(kNames[0]) ? DeltaKind::Output : DeltaKind::Reasoning;
    }
    return findings;
  };
  std::mt19937 random(16);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<std::size_t> pieces(0, 40);
  std::uniform_int_distribution<std::size_t> chunk_size(1, 120);
  std::uint64_t counted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string stream;
    for (std::size_t left = pieces(random); left > 0; --left) stream += kPieces[piece(random)];
    DeltaCounter in_blocks;
    DeltaCounter portable = DeltaCounter::portable();
    for (std::size_t at = 0; at < stream.size();) {
      const std::string chunk = stream.substr(at, chunk_size(random));
      at += chunk.size();
      in_blocks.feed(chunk);
      portable.feed(chunk);
      const Findings expected = plain_reading(std::string_view(stream).substr(0, at));
      ASSERT_EQ((Findings{.deltas = in_blocks.count(), .latest_delta = in_blocks.latest()}),
                expected)
          << stream << " up to " << at;
      ASSERT_EQ((Findings{.deltas = portable.count(), .latest_delta = portable.latest()}), expected)
          << stream << " up to " << at;
      counted += expected.deltas;
    }
  }
  // Names in complete lines are common, or the comparison would prove little.
  EXPECT_GT(counted, 10000u);
}

// The splitter and the counter read the usual events in one walk, and all else apart: both must
// give what their own passes give, after every chunk. Random answers of the events that come, in
// Codex's form and in forms that only resemble it, cut at random.
TEST(EventStreamAndDeltas, GiveInOneWalkWhatTheirOwnPassesGive) {
  constexpr std::string_view kNames[] = {
      "response.output_text.delta", "response.reasoning_text.delta",
      "response.reasoning_summary_text.delta", "response.function_call_arguments.delta"};
  // What a delta's text may hold: names whole and cut, bytes that are not UTF-8, a CR alone.
  constexpr std::string_view kText[] = {
      "word", " ",  ".d",  ".delta", "response.output_text", ".delt", "\xff\xfe",
      "\xc3", "\r", "\\n", "."};
  constexpr std::string_view kLineEnds[] = {"\n", "\n", "\n", "\r\n", "\r\r\n"};
  std::mt19937 random(20);
  const auto pick = [&](const auto& options) { return options[random() % std::size(options)]; };
  const auto text = [&](std::size_t pieces) {
    std::string text;
    while (pieces-- > 0) text += pick(kText);
    return text;
  };
  const auto event = [&] {
    const std::string_view name = pick(kNames);
    const std::string_view end = random() % 4 == 0 ? pick(kLineEnds) : "\n";
    // A short delta most often, as Codex's answers hold, and a long one now and then.
    const std::string data = fmt::format(R"({{"type":"{}","delta":"{}"}})", name,
                                         text(random() % 8 == 0 ? 60 : random() % 6));
    std::string event;
    switch (random() % 10) {
      case 0: event = fmt::format("data: {}{}{}", data, end, end); break;
      case 1: event = fmt::format("event:{}{}data:{}{}{}", name, end, data, end, end); break;
      case 2: event = fmt::format(": ping{}{}", end, end); break;
      case 3: event = fmt::format("event: {}\nid: 7\ndata: {}\ndata: 2\n\n", name, data); break;
      case 5: event = fmt::format("event: x{}data: {}{}{}", end, data, end, end); break;
      case 4: event = fmt::format("data: {}{}", text(random() % 300), end); break;
      default: event = fmt::format("event: {}{}data: {}{}{}", name, end, data, end, end);
    }
    return event;
  };
  std::uniform_int_distribution<std::size_t> chunk_size(1, 400);
  for (int round = 0; round < 2000; ++round) {
    std::string answer;
    for (std::size_t events = random() % 40; events > 0; --events) answer += event();
    std::vector<std::size_t> sizes(1 + random() % 6);
    for (std::size_t& size : sizes) size = chunk_size(random);
    if (round % 5 == 0) sizes = {answer.size() + 1};
    for (const std::size_t limit : {std::size_t{120}, UsageScanner::kMaxEventSize}) {
      const auto difference = walks_differ(answer, sizes, limit);
      ASSERT_EQ(difference, std::nullopt)
          << "limit " << limit << ", chunks of " << fmt::format("{}", fmt::join(sizes, ", "))
          << ": " << answer;
    }
  }
}

TEST(StreamOutcomeScanner, SignalsRefusalsAndOneSuccess) {
  const std::string done = event("[DONE]");
  const std::pair<std::string, OutcomeSignals> cases[] = {
      {done, {kSuccess}},
      {event(R"({"type":"response.completed"})") + done, {kSuccess}},
      {R"(data: {"index":0,"type":"message_stop"})", {kSuccess}},
      {R"(data: {"type":"response.completed","response":{)", {}},
      {event(R"({"type":"response.incomplete"})") + done, {}},
      {event(R"({"type":"response.failed"})") + done, {}},
      {event(R"({"type":"error","error":{"code":"content_policy_violation"}})") + done,
       {{"content_policy_blocked"}}},
      {event(R"({"code":"invalid_prompt","type":"error"})"), {{"invalid_prompt"}}},
      {event(R"({"type":"response.failed","response":{"error":{"code":"cyber_policy"}}})"),
       {{"cyber_policy"}}},
      {done + event(R"({"error":{"code":"other","type":"account_disabled"}})"),
       {kSuccess, {"account_disabled"}}},
      {event(R"({"type":"response.created","error":{"code":"cyber_policy"}})") + done, {kSuccess}},
      {last_event("response.failed", "null", std::string(kMiB / 4, 'x')) + done, {kSuccess}},
  };
  for (const auto& [stream, signals] : cases) EXPECT_EQ(scan(stream).signals, signals) << stream;
  EXPECT_THAT(scan(done, EventStream, 500).signals, testing::IsEmpty());
}

TEST(StreamOutcomeScanner, JudgesAPlainAnswer) {
  const std::tuple<std::string, int, OutcomeSignals> cases[] = {
      {R"({"error":null})", 200, {kSuccess}},
      {"no JSON", 200, {kSuccess}},
      {"{}", 404, {}},
      {R"({"error":{"code":"account_disabled"}})", 403, {{"account_disabled"}}},
      {R"({"type":"response","status":"failed","error":{}})", 200, {}},
      {std::string(kMiB / 4, ' ') + "{}", 200, {}},
  };
  for (const auto& [body, status, signals] : cases) {
    EXPECT_EQ(scan(body, Json, status).signals, signals) << body;
  }
}

}  // namespace
}  // namespace pelmora::gateway
