/*
 * Tests the daily rollups through `read()`, which counts the log files into the store and then
 * loads the store from disk again, so the answers checked here have been through a save.
 * RollupHarness supplies the log files and a clock set by hand; the clock decides which day is
 * today, and with it which days are sealed. Tests about an earlier or damaged store write its file
 * before the first read.
 */
#include "features/gateway/log/usage_rollups.h"

#include "core/base/testing/manual_clock.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::gateway {
namespace {

constexpr char kStore[] = "data/proxy-usage-rollups.json";

// The calendar inside `rollups` follows `clock`, so `clock` has to be declared first; moving it
// later changes what counts as today.
struct RollupHarness {
  TempDir folder;
  // Noon of 2026-03-09 in the user's zone, UTC+8.
  ManualClock clock{*parse_rfc3339("2026-03-09T04:00:00Z")};
  UsageRollups rollups{folder / "data", folder / "logs",
                       Calendar(clock, [](WallTime) { return std::chrono::hours(8); })};

  // Replaces the day's whole file, so a test makes a log grow by passing the old rows again with
  // the new ones.
  void log(std::string_view date, std::string_view lines) const {
    folder.write("logs/proxy-" + std::string(date) + ".jsonl", lines);
  }
  std::vector<UsageRollupDay> read() { return must(rollups.read()); }
};

TEST(UsageRollups, StartsEmptyAndWritesTheFirstStore) {
  RollupHarness harness;
  EXPECT_TRUE(harness.read().empty());
  // The store is saved even when there was nothing to count.
  EXPECT_EQ(harness.folder.read(kStore), R"({"version":1,"days":[]})");
}

TEST(UsageRollups, CountsRequestsFailuresAndTokensByUpstreamModelAndHour) {
  RollupHarness harness;
  // Status 399 is no failure and 400 is one. The null label on the second row does not erase
  // "Relay". Four rows are skipped without ending the count: the one that is not JSON, the one
  // whose status is a string, the one that names "model" twice and the last, which is cut short.
  harness.log(
      "2026-03-09",
      R"({"ts":"2026-03-09T23:59:59.5+08:00","status":200,"inputTokens":10,"cachedTokens":4,"tokensOut":3,"upstreamId":"r1","upstreamLabel":"Relay","model":"m","bytesIn":1}
{"ts":"2026-03-09T23:10:00+08:00","status":399,"tokensOut":5,"upstreamId":"r1","upstreamLabel":null,"model":"m"}

{"ts":"2026-03-09T23:10:00+08:00","status":400,"model":"m"}
not json
{"status":200,"error":"","model":"m"}
{"ts":"2026-03-09T01:00:00Z","status":"200","model":"m"}
{"ts":"2026-03-09T01:00:00Z","model":"m","model":"n"}
{"ts":"2026-03-09T01:00:00Z","tokensOut":1,"model":"m"}
{"ts":"2026-03-09T01:00:00Z","tokensOut":1)");
  const auto days = harness.read();
  ASSERT_EQ(days.size(), 1u);
  // The hour is taken from the digits of `ts` as written: "01:00:00Z" counts as hour 1, although
  // it is 09:00 in the harness's zone. The first line sums 3 + 5 output tokens.
  EXPECT_EQ(
      json::to_text(days[0]),
      R"({"date":"2026-03-09","sealed":false,"lines":[)"
      R"({"upstreamId":"r1","upstreamLabel":"Relay","model":"m","hour":23,"requests":2,"failures":0,"inputTokens":10,"cachedTokens":4,"outputTokens":8},)"
      R"({"upstreamId":null,"upstreamLabel":null,"model":"m","hour":23,"requests":1,"failures":1,"inputTokens":0,"cachedTokens":0,"outputTokens":0},)"
      R"({"upstreamId":null,"upstreamLabel":null,"model":"m","hour":null,"requests":1,"failures":1,"inputTokens":0,"cachedTokens":0,"outputTokens":0},)"
      R"({"upstreamId":null,"upstreamLabel":null,"model":"m","hour":1,"requests":1,"failures":0,"inputTokens":0,"cachedTokens":0,"outputTokens":1}]})");
}

TEST(UsageRollups, SealsPastDaysAndNeverCountsThemAgain) {
  RollupHarness harness;
  harness.log("2026-03-08", R"({"model":"m"})");
  harness.log("2026-03-10", R"({"model":"m"})");
  harness.read();
  // Both files grow after the first count, but only the day that is still open may show it.
  harness.log("2026-03-08", "{\"model\":\"m\"}\n{\"model\":\"m\"}\n");
  harness.log("2026-03-10", "{\"model\":\"m\"}\n{\"model\":\"m\"}\n");
  const auto days = harness.read();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].date, "2026-03-08");
  EXPECT_TRUE(days[0].sealed);
  EXPECT_EQ(days[0].lines.at(0).requests, 1u);
  // A day after today, as after a change of the clock, stays open.
  EXPECT_FALSE(days[1].sealed);
  EXPECT_EQ(days[1].lines.at(0).requests, 2u);
}

TEST(UsageRollups, ADaySealedWhileTheClockWasAheadGoesOnCountingOnceItIsPutBack) {
  RollupHarness harness;
  harness.log("2026-03-09", R"({"model":"m"})");
  // At noon of the 10th the 9th is over, so it is sealed with its one row.
  harness.clock.advance(std::chrono::hours(24));
  EXPECT_TRUE(harness.read().at(0).sealed);

  harness.clock.advance(-std::chrono::hours(24));
  harness.log("2026-03-09", "{\"model\":\"m\"}\n{\"model\":\"m\"}\n");
  const auto days = harness.read();
  ASSERT_EQ(days.size(), 1u);
  // The 9th is today again, so its seal no longer protects it, and the new count replaces the
  // sealed one.
  EXPECT_FALSE(days[0].sealed);
  EXPECT_EQ(days[0].lines.at(0).requests, 2u);

  // The next day seals it with the whole day's count.
  harness.log("2026-03-09", "{\"model\":\"m\"}\n{\"model\":\"m\"}\n{\"model\":\"m\"}\n");
  harness.clock.advance(std::chrono::hours(24));
  EXPECT_TRUE(harness.read().at(0).sealed);
  // The file shrinks to one row; the answer stays 3 because a sealed past day is not read again.
  harness.log("2026-03-09", "{\"model\":\"m\"}\n");
  EXPECT_EQ(harness.read().at(0).lines.at(0).requests, 3u);
}

TEST(UsageRollups, KeepsStoredDaysWhoseLogIsGoneAndTheNewest730) {
  RollupHarness harness;
  // An unusual version shows that a refresh carries the number over instead of writing its
  // default.
  UsageRollupStore store{.version = 7};
  for (int day = 0; day < 730; ++day) {
    // The days run from 2023-01-01 to 2024-12-30 and have no log files, so they can come only from
    // the store. The day logged below is the 731st and pushes out the oldest.
    store.days.push_back(
        {.date = format_date(*parse_date("2023-01-01") + std::chrono::days(day)), .sealed = true});
  }
  harness.folder.write(kStore, json::to_text(store));
  harness.log("2026-03-09", R"({"model":"m"})");
  const auto days = harness.read();
  ASSERT_EQ(days.size(), 730u);
  EXPECT_EQ(days.front().date, "2023-01-02");
  EXPECT_EQ(days.back().date, "2026-03-09");
  EXPECT_THAT(harness.folder.read(kStore), testing::StartsWith(R"({"version":7,"days":[)"));
}

TEST(UsageRollups, FoldsTheModelsOfADayBeyond2000IntoOneLine) {
  RollupHarness harness;
  std::string lines;
  for (int model = 0; model < 2002; ++model) {
    lines += R"({"upstreamId":"r","model":"m)" + std::to_string(model) + "\"}\n";
  }
  lines += R"({"upstreamId":"r","model":"m5"})";
  harness.log("2026-03-09", lines);
  const auto days = harness.read();
  // Models m0 to m1999 fill the 2000 keys. m2000 opens a line without a model as the 2001st, and
  // m2001 joins it.
  ASSERT_EQ(days.at(0).lines.size(), 2001u);
  // m5 comes again after the limit is reached, but its key exists, so it is still counted on its
  // own line.
  EXPECT_EQ(days[0].lines[5].requests, 2u);
  EXPECT_EQ(days[0].lines.back().model, std::nullopt);
  EXPECT_EQ(days[0].lines.back().requests, 2u);
}

TEST(UsageRollups, SetsAsideAStoreThatItCannotParse) {
  // One store is not JSON, one has a version too large for its 8 bits, and one has a line without
  // "requests".
  for (
      const char* damaged :
      {"{oops", R"({"version":256,"days":[]})",
       R"({"days":[{"date":"2026-03-01","sealed":true,"lines":[{"failures":0,"inputTokens":0,"cachedTokens":0,"outputTokens":0}]}]})"}) {
    RollupHarness harness;
    harness.folder.write(kStore, damaged);
    harness.log("2026-03-09", R"({"model":"m"})");
    const auto days = harness.read();
    ASSERT_EQ(days.size(), 1u) << damaged;
    EXPECT_EQ(days[0].date, "2026-03-09");

    // The damaged store lies under a name that this test does not rely on, so it gathers the
    // contents of the files, leaving out the lock.
    std::vector<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(harness.folder / "data")) {
      if (entry.path().extension() != ".lock") contents.push_back(must(read_file(entry)));
    }
    EXPECT_THAT(contents, testing::Contains(damaged));
    EXPECT_THAT(contents, testing::Contains(json::to_text(UsageRollupStore{.days = days})));
  }
}

TEST(UsageRollups, WritesNothingAfterItFailedToReadTheStore) {
  RollupHarness harness;
  // A folder where the store should be cannot be read as a file.
  harness.folder.write(std::string(kStore) + "/inside", "kept");
  harness.log("2026-03-09", R"({"model":"m"})");
  // The failed load ends the refresh before it saves, and `read()` then answers with no days
  // instead of an error.
  EXPECT_TRUE(harness.read().empty());
  EXPECT_EQ(harness.folder.read(std::string(kStore) + "/inside"), "kept");
}

TEST(UsageRollups, NeedsItsFolders) {
  const ManualClock clock;
  const Calendar calendar(clock, [](WallTime) { return std::chrono::minutes(0); });
  // The log folder is checked first, so its message comes even though the data folder is missing
  // as well.
  EXPECT_EQ(failure_of(UsageRollups(std::nullopt, std::nullopt, calendar).read()),
            "无法定位日志目录: no log folder is known");
  const TempDir folder;
  // "file" is a plain file, so no "data" folder can be created below it. The refresh gives up
  // silently, and `read()` reports the error when it asks for the path again.
  EXPECT_EQ(
      failure_of(UsageRollups(folder.write("file", "") / "data", folder / "logs", calendar).read()),
      "无法访问应用数据目录");
}

}  // namespace
}  // namespace pelmora::gateway
