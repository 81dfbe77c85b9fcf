/*
 * Tests the request log, from its local time stamps up to the writer that works in the background.
 * The first tests call the functions that format, append and prune with literal dates; the later
 * ones start a log through LogHarness, which joins a temporary folder, a clock moved by hand and a
 * calendar at UTC+8. A row that is offered reaches its file at some later moment, so these tests
 * either poll the file or destroy the log, which writes what is left, before they read it. Where
 * the writer has to stand still, a test holds the lock of the rollups and lets it go before it
 * stops the log.
 */
#include "features/gateway/log/request_log.h"

#include "core/base/testing/manual_clock.h"
#include "core/json/json.h"
#include "core/platform/file_lock.h"
#include "core/store/files.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::gateway {
namespace {

// The offset ignores the time it is asked about, so the results do not depend on the zone of the
// machine.
UtcOffset fixed_offset(std::chrono::minutes offset) {
  return [offset](WallTime) { return offset; };
}

// The line breaks are dropped, and one at the very end adds no empty line: "a\nb\n" and "a\nb"
// both give two lines. An empty line in the middle is kept, so a stray line break shows up in a
// count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // Without a further line break `end` is npos; the length is then far too large, and substr
    // cuts it down to the rest of the text.
    lines.push_back(text.substr(at, end - at));
    // A file read while the log writes to it can end within a line.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST(Calendar, WritesLocalTimeWithItsOffset) {
  // The cases cross midnight both ways: 16:00Z at +08:00 is already the next day, and 03:00Z at
  // -05:30 is 21:30 of the day before. A fraction is written only where the time has one, and a
  // zero offset as "+00:00" instead of "Z".
  const struct {
    const char* utc;
    int offset_minutes;
    const char* date;
    const char* stamp;
  } cases[] = {
      {"2026-03-09T15:59:59.250Z", 8 * 60, "2026-03-09", "2026-03-09T23:59:59.250+08:00"},
      {"2026-03-09T16:00:00Z", 8 * 60, "2026-03-10", "2026-03-10T00:00:00+08:00"},
      {"2026-03-09T03:00:00.007Z", -(5 * 60 + 30), "2026-03-08", "2026-03-08T21:30:00.007-05:30"},
      {"2026-03-09T00:00:00Z", 0, "2026-03-09", "2026-03-09T00:00:00+00:00"},
  };
  const ManualClock clock;
  for (const auto& c : cases) {
    const Calendar calendar(clock, fixed_offset(std::chrono::minutes(c.offset_minutes)));
    const WallTime time = *parse_rfc3339(c.utc);
    EXPECT_EQ(calendar.date(time), c.date) << c.utc;
    EXPECT_EQ(calendar.stamp(time), c.stamp) << c.utc;
  }
}

TEST(RequestLog, WritesNullsOrLeavesKeysOutAsTheFormatSays) {
  const TempDir folder;
  // This row sets only the members that are not optional, so it shows which keys stay as null and
  // which vanish.
  must(append_usage_log_row(folder.path(), "2026-03-09",
                            {.ts = "2026-03-09T10:00:00+08:00",
                             .id = 1,
                             .method = "GET",
                             .path = "/v1/responses",
                             .bytes_in = 0}));
  // The file is named after the date that is passed in, so a `ts` that is no time at all does no
  // harm. The empty `error` has to come out as "", apart from null.
  must(append_usage_log_row(folder.path(), "2026-03-09",
                            {.ts = "t",
                             .id = 2,
                             .method = "POST",
                             .path = "/v1/responses",
                             .status = 200,
                             .bytes_in = 5,
                             .gw_ms = 3,
                             .tokens_out = 9,
                             .request_kind = "turn",
                             .error = "",
                             .upstream_id = "r1",
                             .model = "m"}));
  // The lines are compared as whole text, because the order of the keys counts too.
  EXPECT_THAT(
      lines_of(folder.read("proxy-2026-03-09.jsonl")),
      testing::ElementsAre(
          R"({"ts":"2026-03-09T10:00:00+08:00","id":1,"method":"GET","path":"/v1/responses","status":null,"bytesIn":0,"bytesSent":null,"bytesOut":null,"encoding":null,"images":null,"files":null,"assetBytes":null,"ttfbMs":null,"durMs":null,"uploadMs":null,"tokensOut":null,"inputTokens":null,"cachedTokens":null,"threadHash":null,"requestId":null,"upstreamRequestId":null,"error":null,"failure":null})",
          R"({"ts":"t","id":2,"method":"POST","path":"/v1/responses","status":200,"bytesIn":5,"bytesSent":null,"bytesOut":null,"encoding":null,"images":null,"files":null,"assetBytes":null,"gwMs":3,"ttfbMs":null,"durMs":null,"uploadMs":null,"tokensOut":9,"inputTokens":null,"cachedTokens":null,"threadHash":null,"requestKind":"turn","requestId":null,"upstreamRequestId":null,"error":"","failure":null,"upstreamId":"r1","model":"m"})"));
}

TEST(RequestLog, KeepsTodayAndTheSevenDaysBefore) {
  const TempDir folder;
  for (const char* name :
       {"proxy-2025-03-02.jsonl", "proxy-2025-03-03.jsonl", "proxy-2025-03-10.jsonl",
        "proxy-.jsonl", "proxy-notes.jsonl", "proxy-2025-02-30.jsonl", "notes.txt"}) {
    folder.write(name, "");
  }
  // Seven days before the 10th is the 3rd, which stays; the 2nd goes. A name without a real date
  // stays as well: February 30th would sort before the limit, but it is not a day.
  prune_proxy_logs(folder.path(), "2025-03-10");
  EXPECT_FALSE(folder.has("proxy-2025-03-02.jsonl"));
  for (const char* name : {"proxy-2025-03-03.jsonl", "proxy-2025-03-10.jsonl", "proxy-.jsonl",
                           "proxy-notes.jsonl", "proxy-2025-02-30.jsonl", "notes.txt"}) {
    EXPECT_TRUE(folder.has(name)) << name;
  }
}

// The clock starts at 23:59:59 local time, one second before the date changes. The calendar
// follows this clock, so `clock` must be declared, and with it constructed, first.
struct LogHarness {
  TempDir folder;
  ManualClock clock{*parse_rfc3339("2026-03-09T15:59:59Z")};
  Calendar calendar{clock, fixed_offset(std::chrono::hours(8))};

  // The folder is not created here; a test that puts a file there before the log starts creates it
  // itself.
  Path logs() const { return folder / "logs"; }
  UsageRollups rollups() const { return {folder / "data", logs(), calendar}; }
  /// While it is held, the writer waits in its first refresh of the rollups.
  platform::FileLock hold_rollups() {
    must(create_folders(folder / "data"));
    // This must be the very name that UsageRollups::refresh locks, the store's path with ".lock"
    // added, or the writer would not wait.
    return must(platform::FileLock::acquire(folder / "data/proxy-usage-rollups.json.lock"));
  }
};

TEST(RequestLog, FilesARowUnderTheDayOnWhichItIsWritten) {
  LogHarness harness;
  // An optional lets the test release the lock at a chosen point instead of at the end of the
  // scope.
  auto held = std::make_optional(harness.hold_rollups());
  auto log = RequestLog::start(harness.logs(), harness.calendar, harness.rollups());
  ASSERT_TRUE(log);
  // The first row may be dated before the clock moves; the second waits for it either way.
  log->offer({.id = 1});
  log->offer({.id = 2});
  // The order matters. The clock moves while the writer is still held, or row 2 could be filed
  // under the 9th. The lock goes before the log, or the stop would wait for a writer that is
  // itself waiting.
  harness.clock.advance(2s);
  held.reset();
  log.reset();

  const auto lines = lines_of(harness.folder.read("logs/proxy-2026-03-10.jsonl"));
  // Row 1 may be in this file too, so only the last line is sure to be row 2.
  const auto row = must(json::parse(lines.back()));
  EXPECT_EQ(row["id"].as_u64(), 2u);
  // The stamp keeps the time of the offer, although the row lies in the next day's file.
  EXPECT_EQ(row["ts"].as_string(), "2026-03-09T23:59:59+08:00");
  // The first row of a run refreshed the rollups.
  EXPECT_TRUE(harness.folder.has("data/proxy-usage-rollups.json"));
}

TEST(RequestLog, DropsRowsBeyondItsQueueAndWritesTheRestBeforeItStops) {
  LogHarness harness;
  auto held = std::make_optional(harness.hold_rollups());
  auto log = RequestLog::start(harness.logs(), harness.calendar, harness.rollups());
  // The writer takes the first row at once, or else it waits in the queue with the others.
  for (std::uint64_t id = 0; id <= RequestLog::kCapacity + 10; ++id) log->offer({.id = id});
  held.reset();
  log.reset();

  // The loop offers kCapacity + 11 rows. The queue holds kCapacity of them, and one more survives
  // if the writer had already taken the first.
  const auto lines = lines_of(harness.folder.read("logs/proxy-2026-03-09.jsonl"));
  EXPECT_THAT(lines.size(), testing::AnyOf(RequestLog::kCapacity, RequestLog::kCapacity + 1));
  for (std::size_t at = 0; at < lines.size(); ++at) {
    // The ids count from 0, so a line's index equals its id. This shows that the rows dropped are
    // the latest ones and that the rest keep their order.
    EXPECT_EQ(must(json::parse(lines[at]))["id"].as_u64(), at);
  }
}

TEST(RequestLog, WritesToTheDaysNameAfterItsFileWasMovedAsideOrRemoved) {
  LogHarness harness;
  auto log = RequestLog::start(harness.logs(), harness.calendar, harness.rollups());
  ASSERT_TRUE(log);
  const Path day = harness.logs() / "proxy-2026-03-09.jsonl";
  const Path aside = harness.logs() / "aside.jsonl";
  // A file that is missing or cannot be read gives an empty list, so the function can be polled
  // before the writer has created the file.
  const auto ids = [](const Path& file) {
    std::vector<std::uint64_t> found;
    const auto text = read_file(file);
    for (const auto& line : lines_of(text.value_or(""))) {
      found.push_back(must(json::parse(line))["id"].as_u64().value_or(0));
    }
    return found;
  };
  const auto holds = [&](const Path& file, std::vector<std::uint64_t> wanted) {
    return eventually([&] { return ids(file) == wanted; });
  };

  log->offer({.id = 1});
  // Row 1 must be on disk before the file is moved; otherwise it could land in the new file and
  // the lists below would differ.
  ASSERT_TRUE(holds(day, {1}));
  must(platform::replace_file(day, aside));
  log->offer({.id = 2});
  EXPECT_TRUE(holds(day, {2}));
  must(remove_file(day));
  log->offer({.id = 3});
  log->offer({.id = 4});
  log.reset();

  // Row 1 alone in the moved file shows that the writer did not go on appending to it under its
  // new name.
  EXPECT_EQ(ids(aside), std::vector<std::uint64_t>{1});
  EXPECT_EQ(ids(day), (std::vector<std::uint64_t>{3, 4}));
}

TEST(RequestLog, StartsOnANewLineAfterARowThatWasCutShort) {
  LogHarness harness;
  const Path day = harness.logs() / "proxy-2026-03-09.jsonl";
  must(create_folders(harness.logs()));
  // The text ends without a line break, like a row whose writing was broken off.
  must(append_to_file(day, R"({"id":7,"met)"));
  auto log = RequestLog::start(harness.logs(), harness.calendar, harness.rollups());
  ASSERT_TRUE(log);
  log->offer({.id = 1});
  log->offer({.id = 2});
  log.reset();

  const auto lines = lines_of(must(read_file(day)));
  // Three lines mean that one line break was added after the cut row and no empty line came
  // between the others. The fragment itself stays as it was.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"id":7,"met)");
  EXPECT_EQ(must(json::parse(lines[1]))["id"].as_u64(), 1u);
  EXPECT_EQ(must(json::parse(lines[2]))["id"].as_u64(), 2u);
}

TEST(RequestLog, WritesTheRowsThatComeWhileItLingersWithoutWaitingForTheStop) {
  LogHarness harness;
  auto log = RequestLog::start(harness.logs(), harness.calendar, harness.rollups());
  ASSERT_TRUE(log);
  // A missing file counts as 0 lines, so polling can begin before the first write.
  const auto count = [&] {
    return lines_of(read_file(harness.logs() / "proxy-2026-03-09.jsonl").value_or("")).size();
  };
  log->offer({.id = 1});
  ASSERT_TRUE(eventually([&] { return count() == 1; }));
  // The writer lingers after the first row, so no offer wakes it; the moment's end does.
  for (std::uint64_t id = 2; id <= 4; ++id) log->offer({.id = id});
  // The log is still alive here, so the rows cannot owe their writing to the stop.
  EXPECT_TRUE(eventually([&] { return count() == 4; }, 2s));
  // And a burst of half a queue is written before the moment ends.
  for (std::uint64_t id = 5; id < 5 + RequestLog::kCapacity / 2; ++id) log->offer({.id = id});
  // The ids run from 5 to 4 + kCapacity / 2. Half a queue fits without loss, so the count must be
  // exact.
  EXPECT_TRUE(eventually([&] { return count() == 4 + RequestLog::kCapacity / 2; }, 2s));
}

TEST(RequestLog, WithoutAFolderLogsNothing) {
  const TempDir folder;
  const ManualClock clock;
  // A plain file stands where a parent folder is needed, so "file/logs" cannot be created.
  const Path blocked = folder.write("file", "");
  EXPECT_FALSE(RequestLog::start(blocked / "logs", {clock, fixed_offset({})},
                                 {std::nullopt, std::nullopt, {clock, fixed_offset({})}}));
}

}  // namespace
}  // namespace pelmora::gateway
