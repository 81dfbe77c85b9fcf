/*
 * Runs run_cleanup on a fixture store with a hand-set clock and checks the counts, the surviving
 * rows and the surviving files. The helpers create threads through the fixture, then write ages
 * and artifact rows straight into the tables, so each case lies a chosen number of days before the
 * clock. The cases cover which threads expire, how locators with ".." and links are treated, and
 * which unnamed files and notifications go.
 */
#include "features/tessary/cleanup.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

constexpr std::int64_t kDay = 86'400'000;

class Cleanup : public StoreFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    artifacts = dir / "tessary" / "artifacts";
    std::filesystem::create_directories(artifacts);
    // Day 400 leaves room for the greatest age used here, 300 days, without a time below zero.
    clock = 400 * kDay;
  }

  /// A thread whose only operation ended `age_days` ago, with an artifact file at `locator`.
  std::string finished_thread(std::string_view thread, std::int64_t age_days,
                              std::string_view state = "succeeded") {
    const auto operation = accept(std::string("c-") + std::string(thread), thread);
    set_operation(operation, state);
    // Written last, so the age holds whatever time the calls above stored.
    must(db.execute("", "UPDATE tessary_threads SET updated_at=?2 WHERE thread_id=?1", thread,
                    clock - age_days * kDay));
    return operation;
  }

  // Stores the locator exactly as `file` is written, ".." included, since that spelling is what
  // the tests are about. Creating the parent folders also makes the one in front of a "..",
  // without which the path would not resolve. The row's id comes from the thread's name, so a
  // second artifact of one thread would repeat it.
  void artifact(std::string_view thread, std::string_view operation, const Path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    must(db.execute("",
                    "INSERT INTO tessary_artifacts VALUES (?1, ?2, ?3, 'image', ?4, 'n', "
                    "'image/png', 1, 'sha256:0', 1)",
                    std::string("a-") + std::string(thread), thread, operation, to_utf8(file)));
  }

  // Sets the write time against the test's clock. A file that is not aged carries the real time,
  // which is far later than day 400 after 1970, and so counts as young.
  void age(const Path& file, std::int64_t days) {
    std::filesystem::last_write_time(
        file, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                  std::chrono::milliseconds(clock - days * kDay))));
  }

  // group_concat over no rows gives NULL, which coalesce turns into an empty text.
  std::string threads() {
    return text(
        "SELECT coalesce(group_concat(thread_id), '') FROM "
        "(SELECT thread_id FROM tessary_threads ORDER BY 1)");
  }

  Path artifacts;
  std::int64_t clock = 0;
};

// Of seven threads, "old", "outside" and "escaping" expire. Only old.png is deleted; the other two
// locators are refused, which makes the two failed files. Each of the other four threads misses
// one condition: age, an ended operation, no pending approval, or an idle owner.
TEST_F(Cleanup, RemovesOnlyThreadsThatAreIdleFinishedAndOld) {
  const auto old = finished_thread("old", 91);
  artifact("old", old, artifacts / "old.png");
  finished_thread("recent", 89);
  const auto unknown = finished_thread("unknown", 91, "indeterminate");
  const auto pending = finished_thread("pending", 91);
  must(db.execute("",
                  "INSERT INTO tessary_approvals VALUES ('ap', ?1, 'pending', '{}', NULL, 1, "
                  "1, 1)",
                  pending));
  finished_thread("owned", 91);
  must(db.execute("", "UPDATE tessary_threads SET owner='tessary' WHERE thread_id='owned'"));
  const auto outside = finished_thread("outside", 91);
  artifact("outside", outside, dir / "elsewhere" / ".." / "elsewhere.png");
  const auto escaping = finished_thread("escaping", 91);
  artifact("escaping", escaping, artifacts / ".." / "escaped.png");
  // Set once more after the other changes, so that age cannot be what keeps "unknown", "pending"
  // and "owned".
  must(db.execute("",
                  "UPDATE tessary_threads SET updated_at=?1 WHERE thread_id IN ('unknown', "
                  "'pending', 'owned', 'outside', 'escaping')",
                  clock - 91 * kDay));

  const auto report = must(run_cleanup(db, artifacts, clock));
  EXPECT_EQ(json::to_text(report),
            R"({"threads":3,"notifications":0,"artifactFiles":1,"orphanFiles":0,"failedFiles":2})");
  EXPECT_EQ(threads(), "owned,pending,recent,unknown");
  EXPECT_FALSE(std::filesystem::exists(artifacts / "old.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "tessary" / "escaped.png"));
  // The workspace row outlives the threads that were removed.
  EXPECT_EQ(text("SELECT count(*) || '' FROM tessary_workspaces"), "1");
  // The refused files' rows went in the first run, so a second run neither tries nor counts them
  // again.
  EXPECT_EQ(json::to_text(must(run_cleanup(db, artifacts, clock))),
            R"({"threads":0,"notifications":0,"artifactFiles":0,"orphanFiles":0,"failedFiles":0})");
}

TEST_F(Cleanup, ALocatorIsRemovedAsWrittenWhereItsFolderIsNamedThroughALinkAndADotDot) {
  // The data folder is named ".../link/../data": the system goes up from where the link leads,
  // so the files lie under "real/data", while the text without "link/.." names "data".
  std::filesystem::create_directories(dir / "real" / "sub");
  std::filesystem::create_symlink(dir / "real" / "sub", dir / "link");
  const Path folder = dir / "link" / ".." / "data" / "artifacts";
  std::filesystem::create_directories(folder);
  const auto old = finished_thread("old", 91);
  artifact("old", old, folder / "old.png");
  // This is where the locator would lead if "link/.." were cancelled as text. A removal that
  // shortened the path first would delete this file and leave the real one.
  const Path unrelated = dir / "data" / "artifacts" / "old.png";
  std::filesystem::create_directories(unrelated.parent_path());
  std::ofstream(unrelated) << "someone else's";
  const auto escaping = finished_thread("escaping", 91);
  // The ".." inside the folder's own name is accepted; the one that follows the folder is what
  // gets this locator refused.
  artifact("escaping", escaping, folder / ".." / "escaped.png");

  const auto report = must(run_cleanup(db, folder, clock));
  EXPECT_EQ(json::to_text(report),
            R"({"threads":2,"notifications":0,"artifactFiles":1,"orphanFiles":0,"failedFiles":1})");
  EXPECT_FALSE(std::filesystem::exists(dir / "real" / "data" / "artifacts" / "old.png"));
  EXPECT_TRUE(std::filesystem::exists(unrelated));
  EXPECT_TRUE(std::filesystem::exists(dir / "real" / "data" / "escaped.png"));
}

TEST_F(Cleanup, OldUnnamedFilesAndDeliveredNotificationsGo) {
  const auto kept = finished_thread("kept", 1);
  artifact("kept", kept, artifacts / "named.png");
  // Well past 7 days, so only the row that names it keeps it.
  age(artifacts / "named.png", 30);
  const Path leftover = artifacts / ".upload.tmp";
  // The sweep looks at no name or extension: any old regular file without a row goes.
  std::ofstream(leftover) << "x";
  age(leftover, 8);
  const Path fresh = artifacts / "fresh.png";
  std::ofstream(fresh) << "x";
  age(fresh, 6);
  std::filesystem::create_directories(artifacts / "folder");
  // A link is no regular file, whatever it names and however old that is.
  const Path outside = dir / "outside.png";
  std::ofstream(outside) << "x";
  age(outside, 30);
  std::filesystem::create_symlink(outside, artifacts / "link.png");
  // The cutoff is day 370. n1 lies exactly on it and stays, n2 is one millisecond older and goes,
  // and n3 is far older but was not delivered, so it stays.
  for (const auto& [id, state, age_ms] :
       {std::tuple{"n1", "delivered", 30 * kDay}, std::tuple{"n2", "delivered", 30 * kDay + 1},
        std::tuple{"n3", "failed", 300 * kDay}}) {
    must(db.execute("",
                    "INSERT INTO tessary_notification_outbox VALUES (?1, 'd', "
                    "'turn_completed', 't', ?1, ?2, 0, 1, 1, ?3)",
                    id, state, clock - age_ms));
  }
  const auto report = must(run_cleanup(db, artifacts, clock));
  EXPECT_EQ(report.orphan_files, 1u);
  EXPECT_EQ(report.notifications, 1u);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(artifacts / "named.png"));
  EXPECT_TRUE(std::filesystem::exists(artifacts / "folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(artifacts / "link.png"));
  EXPECT_EQ(text("SELECT group_concat(notification_id) FROM tessary_notification_outbox"), "n1,n3");
}

}  // namespace
}  // namespace pelmora::tessary
