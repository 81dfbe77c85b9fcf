/*
 * Tests binding, forking, releasing and looking up Codex threads on two accepted threads, t1 and
 * t2. The times passed in are small distinct numbers, so the updated_at of a row tells which call
 * last wrote it. Threads without operations are inserted by hand, since accept gives a thread its
 * first operation.
 */
#include "features/tessary/binding.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::StartsWith;

class Binding : public StoreFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    accept("c1", "t1");
    accept("c2", "t2");
  }
  // Joins binding, origin and update time with single blanks, with "-" for NULL. An id such as " C
  // " brings its own blanks, which explains the double ones in the expected texts.
  std::string columns(std::string_view thread) {
    return must(db.query_one<std::string>(
        "",
        "SELECT coalesce(codex_thread_id, '-') || ' ' || coalesce("
        "forked_from_codex_thread_id, '-') || ' ' || updated_at FROM tessary_threads WHERE "
        "thread_id=?1",
        thread));
  }
};

TEST_F(Binding, AThreadIsBoundOnceAndMovedOnOnlyByAFork) {
  must(bind_codex_thread(db, "t1", " C ", 10));
  must(bind_codex_thread(db, "t1", " C ", 20));
  // The time is still 10: the repeated call at 20 wrote nothing, and the id kept its blanks.
  EXPECT_EQ(columns("t1"), " C  - 10");
  EXPECT_EQ(failure_of(bind_codex_thread(db, "t1", "D", 30)),
            "该 Tessary thread 已绑定另一个 Codex thread，禁止静默 fork");
  EXPECT_THAT(failure_of(bind_codex_thread(db, "t2", " C ", 30)),
              StartsWith("绑定 Codex thread 失败：UNIQUE"));
  EXPECT_EQ(failure_of(bind_codex_thread(db, "t9", "E", 30)), "Tessary thread 不存在");

  must(rebind_codex_thread_after_fork(db, "t1", "D", 40));
  must(rebind_codex_thread_after_fork(db, "t1", "E", 50));
  // After two forks the origin is the first binding and not D, the one in between.
  EXPECT_EQ(columns("t1"), "E  C  50");
  must(rebind_codex_thread_after_fork(db, "t2", "F", 60));
  // t2 had no binding to leave, so its origin stays empty.
  EXPECT_EQ(columns("t2"), "F - 60");

  EXPECT_EQ(must(thread_for_codex_thread(db, " C ")), "t1");
  // The origin counts for thread_for_codex_thread above, but not for this lookup.
  EXPECT_EQ(must(lookup_thread_by_codex_thread(db, " C ")), std::nullopt);
  EXPECT_EQ(must(lookup_thread_by_codex_thread(db, "E")), "t1");
  EXPECT_EQ(must(lookup_thread_by_codex_thread(db, "")), std::nullopt);
  EXPECT_EQ(codex_thread_to_probe(db, " t1 "), "E");
  EXPECT_EQ(codex_thread_to_probe(db, "t9"), std::nullopt);
}

TEST_F(Binding, OnlyAnAdoptionWithoutTurnsIsReleased) {
  must(bind_codex_thread(db, "t1", "C", 10));
  // t1 is bound but has the operation from SetUp, and that alone keeps it.
  EXPECT_FALSE(must(release_adopted_codex_thread(db, "t1")));
  must(db.execute("",
                  "INSERT INTO tessary_threads (thread_id, codex_thread_id, workspace_id, "
                  "owner, epoch, state, runtime_cwd, created_at, updated_at) VALUES ('t3', "
                  "'G', 'w', 'idle', 'e', 'idle', '/r', 1, 1)"));
  EXPECT_TRUE(must(release_adopted_codex_thread(db, "t3")));
  // The row is already gone; releasing again is no error.
  EXPECT_FALSE(must(release_adopted_codex_thread(db, "t3")));
}

TEST_F(Binding, TheExecutionContextComesFromTheLatestTurn) {
  must(bind_codex_thread(db, "t1", "C", 10));
  EXPECT_EQ(
      json::to_text(must(thread_execution_context(db, "t1"))),
      R"({"threadId":"t1","codexThreadId":"C","runtimeCwd":"/home/user/project","billingScopeId":"b"})");
  // Changes the request of both operations; an empty scope must be refused like an absent one.
  must(db.execute("", "UPDATE tessary_operations SET request_json='{\"billingScopeId\":\"\"}'"));
  EXPECT_EQ(failure_of(thread_execution_context(db, "t1")), "Tessary 会话缺少 billingScopeId");
  must(db.execute("",
                  "INSERT INTO tessary_threads (thread_id, workspace_id, owner, epoch, state, "
                  "runtime_cwd, created_at, updated_at) VALUES ('t3', 'w', 'idle', 'e', "
                  "'idle', '/r', 1, 1)"));
  // t3 exists, but has no operation to take a billing scope from.
  EXPECT_EQ(failure_of(thread_execution_context(db, "t3")),
            "读取 Tessary 会话执行上下文失败：Query returned no rows");
}

}  // namespace
}  // namespace pelmora::tessary
