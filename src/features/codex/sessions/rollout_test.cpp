/*
 * Checks rollout parsing from the inside out: file names, single lines, backward scans of files on
 * disk, then the bounded line reader and file times. Most bodies are put together from two
 * builders, one for task events and one for a record that holds none, and written to a temporary
 * folder. The expected lengths are worked out from the same body, so they follow the builders'
 * exact bytes.
 */
#include "features/codex/sessions/rollout.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

using ::testing::Optional;

constexpr std::string_view kId = "0199a3b2-4c5d-7e6f-8a9b-0c1d2e3f4a5b";

// One task record with its line feed. Tests that need an unfinished line cut bytes off the end, so
// the feed must stay the last byte.
std::string event_line(std::string_view type, std::string_view time = "2025-06-01T10:00:00.123Z") {
  return R"({"timestamp":")" + std::string(time) + R"(","type":"event_msg","payload":{"type":")" +
         std::string(type) + R"(","turn_id":"t1"}})" + "\n";
}

// A record without a task event. Its length is the padding plus a short frame, so a caller can aim
// at the 64 KiB chunk or the 256 KiB line limit.
std::string other_line(std::size_t padding = 10) {
  return R"({"type":"response_item","payload":{"text":")" + std::string(padding, 'x') + "\"}}\n";
}

TEST(RolloutNames, AcceptOnlyAThreadIdAfterAHyphen) {
  // The middle part may be empty, as in "rollout--", and the id keeps its letter case. Refused are
  // a name with no middle part, an id one digit short, 36 characters without hyphens, and another
  // extension.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"rollout-2025-05-01T10-00-00-0199a3b2-4c5d-7e6f-8a9b-0c1d2e3f4a5b.jsonl", kId},
      {"rollout--0199A3B2-4C5D-7E6F-8A9B-0C1D2E3F4A5B.jsonl",
       "0199A3B2-4C5D-7E6F-8A9B-0C1D2E3F4A5B"},
      {"rollout-0199a3b2-4c5d-7e6f-8a9b-0c1d2e3f4a5b.jsonl", std::nullopt},
      {"rollout-x-0199a3b2-4c5d-7e6f-8a9b-0c1d2e3f4a5.jsonl", std::nullopt},
      {"rollout-x-0199a3b24c5d7e6f8a9b0c1d2e3f4a5bcdef.jsonl", std::nullopt},
      {"rollout-x-0199a3b2-4c5d-7e6f-8a9b-0c1d2e3f4a5b.json", std::nullopt},
  };
  for (const auto& [name, id] : cases) {
    EXPECT_EQ(rollout_thread_id(name), id) << name;
  }
}

TEST(RolloutLines, YieldTaskEventsWithTheirTimes) {
  const auto completed = codex_rollout_parse_line(event_line("task_complete"), kId);
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->kind, RolloutEventKind::TaskCompleted);
  EXPECT_EQ(completed->turn_id, "t1");
  // 10:00:00 UTC on 2025-06-01 is 1,748,772,000 seconds after the epoch; the fraction .123 gives
  // the last three digits.
  EXPECT_EQ(completed->at_ms, 1748772000123);
  EXPECT_EQ(completed->thread_hash, rollout_thread_hash(kId));
  EXPECT_EQ(completed->thread_hash.size(), 8u);
  // A time without a fraction parses too, and a missing turn id is written as null rather than
  // left out.
  EXPECT_EQ(
      json::to_text(*codex_rollout_parse_line(
          R"({"timestamp":"2025-06-01T10:00:00Z","type":"event_msg","payload":{"type":"turn_aborted"}})",
          kId)),
      R"({"kind":"task_aborted","threadId":")" + std::string(kId) + R"(","threadHash":")" +
          rollout_thread_hash(kId) + R"(","turnId":null,"atMs":1748772000000})");

  // JSON may write any letter of the record's type as an escape; the type must still be one.
  const std::pair<std::string_view, bool> escaped[] = {
      {R"({"timestamp":"2025-06-01T10:00:00Z","type":"event\u005fmsg","payload":{"type":"task_started"}})",
       true},
      {R"({"timestamp":"2025-06-01T10:00:00Z","type":"\u0065vent\u005Fmsg","payload":{"type":"task_started"}})",
       true},
      {R"({"timestamp":"2025-06-01T10:00:00Z","type":"\u0065vent_MSG","payload":{"type":"task_started"}})",
       false},
  };
  for (const auto& [line, event] : escaped) {
    EXPECT_EQ(codex_rollout_parse_line(line, kId).has_value(), event) << line;
  }

  // In turn: another payload type, a time without a zone, no time at all, and a record type other
  // than event_msg. Each alone is enough for no event.
  for (
      const std::string& line :
      {event_line("token_count"), event_line("task_started", "2025-06-01T10:00:00"),
       std::string(R"({"type":"event_msg","payload":{"type":"task_started"}})"),
       std::string(
           R"({"timestamp":"2025-06-01T10:00:00Z","type":"response_item","payload":{"type":"task_started"}})")}) {
    EXPECT_FALSE(codex_rollout_parse_line(line, kId)) << line;
  }
}

TEST(RolloutScan, FindsTheLastTaskEventOfARealRollout) {
  const CodexHomeFixture fixture;
  const Path rollout = fixture.rollout_of(fixture.visible_thread());
  const auto scan = must(codex_rollout_scan_file(rollout, fixture.visible_thread()));
  EXPECT_EQ(scan.length, std::filesystem::file_size(rollout));
  EXPECT_EQ(scan.complete_length, scan.length);
  ASSERT_TRUE(scan.last_event);
  EXPECT_EQ(scan.last_event->kind, RolloutEventKind::TaskCompleted);
}

TEST(RolloutScan, PassesOverLongAndBrokenLinesAndTheLineBeingWritten) {
  const TempDir dir;
  // A start, a line of 300,000 bytes across several chunks, a broken byte, and a line that
  // Codex has not finished.
  const std::string body = event_line("task_started") + other_line(300'000) + "\xff" +
                           event_line("task_complete") + other_line() +
                           event_line("turn_aborted").substr(0, 40);
  // The 300,000 byte line is over the 256 KiB (262,144 byte) limit, and the \xff spoils the
  // completion's line, so the scan goes back to the start. The 40 bytes kept of the abort end
  // after its timestamp, before any type.
  const Path path = dir.write("r.jsonl", body);
  const auto scan = must(codex_rollout_scan_file(path, kId));
  EXPECT_EQ(scan.length, body.size());
  EXPECT_EQ(scan.complete_length, body.size() - 40);
  ASSERT_TRUE(scan.last_event);
  EXPECT_EQ(scan.last_event->kind, RolloutEventKind::TaskStarted);

  const Path huge =
      dir.write("h.jsonl", event_line("turn_aborted") + other_line(100 * 1000 * 1000));
  EXPECT_EQ(must(codex_rollout_scan_file(huge, kId)).last_event->kind,
            RolloutEventKind::TaskAborted);

  const Path ended = dir.write("e.jsonl", event_line("task_started") + event_line("turn_aborted"));
  EXPECT_EQ(must(codex_rollout_scan_file(ended, kId)).last_event->kind,
            RolloutEventKind::TaskAborted);
  EXPECT_FALSE(codex_rollout_scan_file(dir / "missing.jsonl", kId));
}

TEST(RolloutScan, ReadsAWholeLastRecordWhoseLineFeedIsStillToCome) {
  const TempDir dir;
  struct Case {
    std::string body;
    RolloutEventKind kind;
    /// The last line gave the event, so the file is read for good.
    bool read_whole;
  };
  // The last row ends in a record without an event; its 100,000 bytes span more than one 64 KiB
  // chunk but stay under the line limit.
  for (const Case& row : std::vector<Case>{
           {event_line("task_started") + event_line("task_complete"),
            RolloutEventKind::TaskCompleted, true},
           {event_line("task_complete") + event_line("task_started"), RolloutEventKind::TaskStarted,
            true},
           {event_line("task_started"), RolloutEventKind::TaskStarted, true},
           {event_line("turn_aborted") + other_line(100'000), RolloutEventKind::TaskAborted, false},
       }) {
    const std::string unended = row.body.substr(0, row.body.size() - 1);
    const auto scan = must(codex_rollout_scan_file(dir.write("r.jsonl", unended), kId));
    ASSERT_TRUE(scan.last_event) << unended.substr(0, 200);
    EXPECT_EQ(scan.last_event->kind, row.kind) << unended.substr(0, 200);
    // In the last row the unended line gave nothing, so reading resumes at its start, just after
    // the abort's feed.
    EXPECT_EQ(scan.complete_length, row.read_whole ? unended.size() : unended.rfind('\n') + 1);
  }
}

TEST(RolloutLineReader, KeepsMemoryBoundedAndReadsAnUnendedLastLine) {
  const TempDir dir;
  const Path path = dir.write("r.jsonl", "a\n" + std::string(100'000, 'x') + "\n\nlast");
  RolloutLineReader reader(must(platform::File::open(path)), 1000);
  // Copies the text, since a line's view ends with the next call.
  std::vector<std::pair<std::string, bool>> lines;
  while (auto line = must(reader.next())) lines.emplace_back(line->text, line->too_long);
  // The empty text comes twice: with true for the 100,000 byte line over the limit of 1000, with
  // false for the line that is really empty.
  EXPECT_THAT(lines, ::testing::ElementsAre(std::pair<std::string, bool>{"a", false},
                                            std::pair<std::string, bool>{"", true},
                                            std::pair<std::string, bool>{"", false},
                                            std::pair<std::string, bool>{"last", false}));
}

TEST(FileModified, IsInMillisecondsAndNoneForAMissingFile) {
  const TempDir dir;
  const Path path = dir.write("f", "x");
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                std::chrono::milliseconds(1'700'000'000'123))));
  EXPECT_THAT(file_modified_ms(path), Optional(1'700'000'000'123));
  EXPECT_FALSE(file_modified_ms(dir / "missing"));
}

}  // namespace
}  // namespace pelmora::codex
