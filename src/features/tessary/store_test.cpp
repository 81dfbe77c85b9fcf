/*
 * Tests how the store opens, how it shuts after a throw, the id limits and the diagnostics report.
 * The opening and throwing tests each build a store over a temporary folder, where the first use
 * of with() opens the database. The diagnostics test works on the fixture's connection directly.
 */
#include "features/tessary/store.h"

#include <stdexcept>

#include <gmock/gmock.h>

#include "core/base/testing/manual_clock.h"
#include "core/json/json.h"
#include "features/tessary/diagnostics.h"
#include "features/tessary/operations.h"
#include "features/tessary/testing/store_fixture.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::tessary {
namespace {

using ::testing::StartsWith;

// Any successful call proves that the database is open and has its tables. The empty step leaves
// the bare cause as the message.
Result<std::int64_t> count_threads(StoreDb& db) {
  return db.query_one<std::int64_t>("", "SELECT count(*) FROM tessary_threads");
}

TEST(TessaryStore, OpensOnceAndAfterAFailureTriesAgain) {
  TempDir dir;
  ManualClock clock;
  // A file where the store's folder belongs stops the first open.
  dir.write("tessary", "");
  TessaryStore store(dir.path(), clock);
  EXPECT_THAT(failure_of(store.with(count_threads)), StartsWith("创建 Tessary 数据目录失败："));
  std::filesystem::remove(dir / "tessary");
  EXPECT_EQ(must(store.with(count_threads)), 0);
  EXPECT_TRUE(dir.has("tessary/tessary.sqlite"));
}

TEST(TessaryStore, WorkThatThrowsBreaksTheStoreForGood) {
  TempDir dir;
  ManualClock clock;
  TessaryStore store(dir.path(), clock);
  // The database opens before the work throws, so the next failure comes from the broken flag and
  // not from opening. The lambda names its return type because with() must be able to return its
  // own failures through it.
  EXPECT_THROW(store.with([](StoreDb&) -> Result<int> { throw std::runtime_error("bug"); }),
               std::runtime_error);
  EXPECT_EQ(failure_of(store.with(count_threads)), "Tessary 数据库锁已损坏");
}

TEST(TessaryStore, IdsAreCheckedTrimmed) {
  EXPECT_TRUE(check_id("threadId", std::string(512, 'x')));
  // 514 bytes as received, but 512 once trimmed, which is still within the limit.
  EXPECT_TRUE(check_id("threadId", " " + std::string(512, 'x') + " "));
  EXPECT_EQ(failure_of(check_id("threadId", std::string(513, 'x'))), "threadId 非法");
  EXPECT_EQ(failure_of(check_id("threadId", " \t ")), "threadId 非法");
}

class Diagnostics : public StoreFixture, public ::testing::Test {};

TEST_F(Diagnostics, CountsWhatTheStoreHolds) {
  const Path path = dir / "tessary" / "tessary.sqlite";
  EXPECT_EQ(json::to_text(must(tessary_diagnostics(db, path))).substr(0, 40),
            R"({"schemaVersion":8,"integrity":"ok","dat)");
  auto empty = must(tessary_diagnostics(db, path));
  EXPECT_TRUE(empty.operation_states.empty());
  EXPECT_EQ(empty.blocked_queues, 0);

  const auto blocker = accept("c1");
  accept("c2");
  accept("c3");
  set_operation("op-c3", "succeeded");
  must(db.execute("", "UPDATE tessary_operations SET state='cancelled' WHERE operation_id=?1",
                  blocker));
  // The barrier names c1, already cancelled, as the operation that blocks thread t1, while c2
  // still waits behind it.
  must(set_queue_barrier(db, "t1", blocker, 5));
  accept("c4");  // replaces the held one and resumes the barrier
  auto report = must(tessary_diagnostics(db, path));
  // Four operations in three states: c1 was cancelled above and c2 by the arrival of c4, c3
  // succeeded, and c4 is queued.
  EXPECT_EQ(json::to_text(json::Value(report.operation_states.size())), "3");
  EXPECT_EQ(report.operation_states["cancelled"], 2);
  EXPECT_EQ(report.operation_states["queued"], 1);
  EXPECT_EQ(report.ownership_states["idle"], 1);
  EXPECT_EQ(report.thread_count, 1);
  EXPECT_EQ(report.blocked_queues, 0);
  // In WAL mode, new pages can sit in the log before they reach the database file, so only the sum
  // is checked.
  EXPECT_GT(report.database_bytes + report.wal_bytes, 0u);

  // The SQL prepares, but ?1 is given no value, so the failure carries the reading step and not
  // the decoding one.
  EXPECT_THAT(failure_of(tessary_store_grouped_counts(db, "SELECT ?1, 1")),
              StartsWith("读取 Tessary 诊断计数失败："));
  // A row that cannot be read is decoding's failure, the first row too.
  EXPECT_EQ(failure_of(tessary_store_grouped_counts(db, "SELECT 'queued', 'many'")),
            "解码 Tessary 诊断计数失败：column 1 ('many'): expected integer, found text");
}

}  // namespace
}  // namespace pelmora::tessary
