/*
 * Runs the directory functions against a real store from the fixture, with the Codex lookup
 * replaced by a value that each test sets. Rows are made through the store's own helpers and then
 * bent with direct SQL into the case at hand. The tests cover the order and titles of the list,
 * the archived rule, approvals and barriers, and what becomes of tokens when a row fails or
 * another connection holds the file.
 */
#include "features/tessary/directory.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "core/store/sqlite.h"
#include "features/tessary/operations.h"
#include "features/tessary/testing/store_fixture.h"

namespace pelmora::tessary {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

class Directory : public StoreFixture, public ::testing::Test {
 protected:
  // Lists with the real token store, offering a newly numbered token for each thread. `made` goes
  // up even when an earlier token is kept, so the numbers show how many were offered, not how many
  // were stored.
  std::vector<TessaryDirectoryThread> list(std::string_view phone = "phone") {
    const TokenMaker token = [&](std::string_view device, std::string_view thread) {
      return thread_token_for_device(db, device, thread, "tok-" + std::to_string(++made), now);
    };
    return must(thread_directory(db, phone, token, [&](const std::vector<std::string>& ids) {
      asked = ids;
      return codex;
    }));
  }

  int made = 0;
  // The ids handed to the lookup by the latest listing.
  std::vector<std::string> asked;
  // Complete by default, so a Codex id without an entry here counts as gone.
  codex::CodexThreadDirectory codex{.complete = true};
};

TEST_F(Directory, ListsEachThreadWithItsStateTitleAndToken) {
  accept("c1", "t1");
  accept("c2", "t2");
  // The time 5000 puts t2 first in the list, and the 1 given to t3 below puts it last.
  must(db.execute("",
                  "UPDATE tessary_threads SET codex_thread_id='C2', "
                  "forked_from_codex_thread_id='C1', updated_at=5000 WHERE thread_id='t2'"));
  must(db.execute("",
                  "INSERT INTO tessary_threads (thread_id, workspace_id, owner, epoch, state, "
                  "runtime_cwd, created_at, updated_at, owner_reason_code) VALUES ('t3', 'w', "
                  "'unknown', 'e', 'idle', '/r', 1, 1, 'gone')"));
  // Only C1 has an entry, so t2 finds no title under its own C2 and takes the trimmed one of the
  // thread it was forked from.
  codex.threads["C1"] = {false, 0, "  Earlier title  "};

  const auto threads = list();
  EXPECT_THAT(asked, ElementsAre("C1", "C2"));
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0].id, "t2");
  EXPECT_EQ(threads[0].title, "Earlier title");
  // Its Codex thread is gone from Codex's database, but its latest turn still waits.
  EXPECT_EQ(threads[0].archived_at, std::nullopt);
  EXPECT_EQ(threads[1].title, "hello");
  // A null latestOperation is written out, while the empty archivedAt and
  // queueBlockedByOperationId are omitted. The stored state 'idle' does not appear.
  EXPECT_EQ(
      json::to_text(threads[2]),
      R"({"id":"t3","opaqueThreadToken":"tok-3","projectId":"p","title":"未命名会话",)"
      R"("state":"succeeded","owner":"unknown","ownerGeneration":0,"ownerReasonCode":"gone",)"
      R"("epoch":"e","lastSeq":0,"updatedAt":1,"latestOperation":null,"pendingApprovals":[]})");
  // The same phone keeps its tokens; another gets its own.
  EXPECT_EQ(list()[2].opaque_thread_token, "tok-3");
  // The first listing offers tok-1 to tok-3, the second tok-4 to tok-6, which go unused, and the
  // other phone's takes tok-7 to tok-9.
  EXPECT_EQ(list("other")[2].opaque_thread_token, "tok-9");
}

TEST_F(Directory, ArchivedOnlyWhenCodexSaysSoOrReadAllOfItsDatabase) {
  const auto op = accept("c1", "t1");
  // The operation must be finished, since an active one would hide the archived time in all three
  // steps.
  set_operation(op, "succeeded");
  must(db.execute("", "UPDATE tessary_threads SET codex_thread_id='C', updated_at=7"));
  EXPECT_EQ(list()[0].archived_at, 7);
  codex.complete = false;
  EXPECT_EQ(list()[0].archived_at, std::nullopt);
  // An entry is believed even when the lookup is incomplete: the 99 comes from Codex, not from
  // updated_at.
  codex.threads["C"] = {true, 99, ""};
  EXPECT_EQ(list()[0].archived_at, 99);
}

TEST_F(Directory, ShowsApprovalsAndABarrierThatStillHolds) {
  const auto first = accept("c1", "t1");
  accept("c2", "t1");
  set_operation(first, "failed", "possible");
  must(set_queue_barrier(db, "t1", first, now));
  // The two payloads differ in their summary: a1 has an empty one, which is kept, and a2 is not an
  // object, so it gets the fallback.
  must(db.execute("",
                  "INSERT INTO tessary_approvals VALUES ('a1', ?1, 'pending', "
                  "'{\"summary\":\"\"}', NULL, 9, 1, 2), ('a2', ?1, 'pending', '[1]', NULL, 9, "
                  "2, 3)",
                  first));
  const auto thread = list()[0];
  EXPECT_EQ(thread.queue_blocked_by_operation_id, first);
  EXPECT_THAT(thread.pending_approvals,
              ElementsAre(Field(&TessaryPendingApproval::summary, ""),
                          Field(&TessaryPendingApproval::summary, "当前工具请求确认操作")));
  // c2 was the only operation still waiting behind the barrier. Once it is cancelled the blocker
  // vanishes from the list, although the barrier's row was not touched.
  set_operation("op-c2", "cancelled");
  EXPECT_EQ(list()[0].queue_blocked_by_operation_id, std::nullopt);
  // c2 is the latest operation of t1, and that is the one whose prompt is required.
  must(
      db.execute("", "UPDATE tessary_operations SET request_json='{}' WHERE operation_id='op-c2'"));
  const TokenMaker token = [&](auto, auto) -> Result<std::string> { return "t"; };
  EXPECT_EQ(failure_of(thread_directory(db, "phone", token,
                                        [](auto&) { return codex::CodexThreadDirectory{}; })),
            "会话目录 operation 缺少 prompt");
  EXPECT_EQ(failure_of(thread_directory(db, " ", token,
                                        [](auto&) { return codex::CodexThreadDirectory{}; })),
            "phoneDeviceId 非法");
}

// Without a transaction of its own, each token would be committed as it is made.
TEST_F(Directory, ARowThatFailsKeepsTheTokensMadeBeforeItsFailure) {
  accept("c1", "t1");
  const auto broken = accept("c2", "t2");
  // Moves t1 ahead of t2, so that the sound row is handled before the broken one.
  must(db.execute("", "UPDATE tessary_threads SET updated_at=updated_at+1 WHERE thread_id='t1'"));
  must(db.execute("", "UPDATE tessary_operations SET request_json='{}' WHERE operation_id=?1",
                  broken));
  const TokenMaker token = [&](std::string_view device, std::string_view thread) {
    return thread_token_for_device(db, device, thread, "tok-" + std::to_string(++made), now);
  };
  EXPECT_EQ(failure_of(thread_directory(db, "phone", token,
                                        [](auto&) { return codex::CodexThreadDirectory{}; })),
            "会话目录 operation 缺少 prompt");
  // t2 has a token as well, because the token is made before the request is parsed.
  EXPECT_EQ(text("SELECT group_concat(pair) FROM (SELECT thread_id || '=' || "
                 "opaque_thread_token AS pair FROM tessary_thread_tokens ORDER BY thread_id)"),
            "t1=tok-1,t2=tok-2");
}

// The tokens are the directory's only writes, so another program writing the file holds back only
// them: an empty directory is answered at once, and a first token waits for the file as its
// insert would and fails as that insert.
TEST_F(Directory, AnotherProgramsWriteHoldsBackOnlyTheTokens) {
  auto other =
      must(sqlite::Database::open(dir / "tessary" / "tessary.sqlite", sqlite::Open::ReadWrite));
  {
    // The write lock lasts only for this block; accept below writes through `db` and needs it
    // released.
    auto writing = must(other.begin(sqlite::Begin::Immediate));
    EXPECT_THAT(list(), IsEmpty());
  }
  accept("c1", "t1");
  auto writing = must(other.begin(sqlite::Begin::Immediate));
  const TokenMaker token = [&](std::string_view device, std::string_view thread) {
    return thread_token_for_device(db, device, thread, "tok", now);
  };
  // The message is that of the token's insert, not of the transaction's begin, which shows that a
  // deferred begin does not wait for the file.
  EXPECT_EQ(failure_of(thread_directory(db, "phone", token,
                                        [](auto&) { return codex::CodexThreadDirectory{}; })),
            "创建不透明会话令牌失败：database is locked");
}

TEST_F(Directory, AdoptedAndForkedFromCodexThreadsAreNotOfferedAgain) {
  accept("c1", "t1");
  must(db.execute("",
                  "UPDATE tessary_threads SET codex_thread_id='C2', "
                  "forked_from_codex_thread_id='C1'"));
  // The rows are C0 to C3. C2 is held and C1 was forked from, so C0 and C3 remain.
  std::vector<codex::TessaryCodexThreadRow> rows(4);
  for (int i = 0; i < 4; ++i) rows[i].codex_thread_id = "C" + std::to_string(i);
  EXPECT_THAT(must(without_adopted(db, rows)),
              ElementsAre(Field(&codex::TessaryCodexThreadRow::codex_thread_id, "C0"),
                          Field(&codex::TessaryCodexThreadRow::codex_thread_id, "C3")));
}

TEST_F(Directory, AThreadsWorkspaceIsFoundOnlyForItsProject) {
  accept("c1", "t1");
  const auto binding = must(thread_workspace_binding(db, "t1", "p"));
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->kind, "shared_local");
  EXPECT_EQ(binding->runtime_cwd, "/home/user/project");
  EXPECT_EQ(failure_of(thread_workspace_binding(db, "t1", "q")), "这条会话不属于所选项目");
  // " t1" passes the id check but is not trimmed, so it matches no thread and gives none rather
  // than an error.
  EXPECT_EQ(must(thread_workspace_binding(db, " t1", "p")), std::nullopt);
}

}  // namespace
}  // namespace pelmora::tessary
