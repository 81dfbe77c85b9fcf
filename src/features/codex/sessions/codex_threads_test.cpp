/*
 * Exercises the thread queries against a fixture's Codex home, a hand-made database with the older
 * columns, and plain temporary folders. The fixture tests change the database or append to a
 * rollout, then read again through the public functions and compare the answers. The lock test
 * depends on real time, since it releases an exclusive lock between two waits of the readers.
 */
#include "features/codex/sessions/codex_threads.h"

#include <chrono>
#include <filesystem>
#include <latch>
#include <thread>

#include <gmock/gmock.h>

#include "core/base/time.h"
#include "core/store/files.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Optional;

// Rollout ages come from file times, so the tests need the system clock here and not an invented
// time.
std::int64_t now_ms() {
  return unix_millis(std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()));
}

/// Makes the last turn of the thread's rollout a started one, as while Codex works on it.
void start_a_task(const Path& rollout) {
  // Appending also renews the file's modification time, and running needs both: a recent change
  // and a start as the last task event.
  ASSERT_TRUE(append_to_file(
      rollout,
      R"({"timestamp":")" +
          format_rfc3339(std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now())) +
          R"(","type":"event_msg","payload":{"type":"task_started","turn_id":"t9"}})" + "\n"));
}

class CodexThreadsTest : public ::testing::Test {
 protected:
  CodexHomeFixture fixture_;
  // Declared after fixture_ because its initialiser calls it, and members are built in the order
  // of declaration.
  std::vector<CodexProjectInput> projects_{{"p1", to_utf8(fixture_.project())}};
};

TEST_F(CodexThreadsTest, LooksUpOnlyAUsersThreadInAVisibleProject) {
  const auto thread =
      tessary_codex_thread_lookup(fixture_.state_database(), projects_, fixture_.visible_thread());
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->project_id, "p1");
  EXPECT_EQ(thread->title, "列出文件");
  EXPECT_EQ(to_path(thread->rollout_path), fixture_.rollout_of(fixture_.visible_thread()));

  const Path db = fixture_.state_database();
  // The filter hides this thread although its id exists.
  EXPECT_FALSE(tessary_codex_thread_lookup(db, projects_, fixture_.exec_thread()));
  // The lookup binds the id untrimmed, so a leading space finds nothing;
  // tessary_codex_thread_running trims and would find it.
  EXPECT_FALSE(tessary_codex_thread_lookup(db, projects_, " " + fixture_.visible_thread()));
  EXPECT_FALSE(
      tessary_codex_thread_lookup(db, {{"elsewhere", "/nowhere"}}, fixture_.visible_thread()));
  EXPECT_FALSE(tessary_codex_thread_lookup(db, {}, fixture_.visible_thread()));
  // One byte over the limit of 128, so the id is refused before the database is opened.
  EXPECT_FALSE(tessary_codex_thread_lookup(db, projects_, std::string(129, 'a')));
  EXPECT_FALSE(tessary_codex_thread_lookup(fixture_.root() / "none.sqlite", projects_,
                                           fixture_.visible_thread()));
}

TEST_F(CodexThreadsTest, ListsAndRunsByTheRollout) {
  EXPECT_THAT(
      tessary_list_codex_threads(fixture_.state_database(), projects_, now_ms()),
      ElementsAre(AllOf(Field(&TessaryCodexThreadRow::codex_thread_id, fixture_.visible_thread()),
                        Field(&TessaryCodexThreadRow::status, ThreadRunStatus::Idle))));
  EXPECT_THAT(tessary_running_codex_threads(fixture_.state_database(), now_ms()), IsEmpty());

  // Only the rollout changes here; the database row stays as it was, so the new status can come
  // from the file alone.
  start_a_task(fixture_.rollout_of(fixture_.visible_thread()));
  EXPECT_THAT(tessary_list_codex_threads(fixture_.state_database(), projects_, now_ms()),
              ElementsAre(Field(&TessaryCodexThreadRow::status, ThreadRunStatus::Running)));
  EXPECT_THAT(tessary_running_codex_threads(fixture_.state_database(), now_ms()),
              ElementsAre(Field(&TessaryRunningCodexThread::title, "列出文件")));
  EXPECT_TRUE(tessary_codex_thread_running(fixture_.state_database(),
                                           " " + fixture_.visible_thread() + " ", now_ms()));
  // Ten minutes after the last change, a start without an end no longer counts.
  EXPECT_FALSE(tessary_codex_thread_running(fixture_.state_database(), fixture_.visible_thread(),
                                            now_ms() + 601'000));
  // The hidden thread of `codex exec` still answers by its rollout.
  start_a_task(fixture_.rollout_of(fixture_.exec_thread()));
  EXPECT_TRUE(
      tessary_codex_thread_running(fixture_.state_database(), fixture_.exec_thread(), now_ms()));
}

TEST_F(CodexThreadsTest, AnswersTheDirectoryInBatchesAndSaysWhetherItReadAll) {
  // The one known id is the 450th, so it is found only if the third batch, with its 50 ids, is
  // read as well.
  std::vector<std::string> ids(449, "unknown");
  ids.push_back(fixture_.archived_thread());
  const CodexThreadDirectory directory =
      tessary_codex_threads_for_directory(fixture_.state_database(), ids);
  // Unknown ids do not make the answer incomplete; they merely have no entry.
  EXPECT_TRUE(directory.complete);
  ASSERT_EQ(directory.threads.size(), 1u);
  const CodexThreadDirectoryEntry& entry = directory.threads.begin()->second;
  EXPECT_TRUE(entry.archived);
  EXPECT_GT(entry.archived_at_ms, 0);
  EXPECT_EQ(entry.title, "打个招呼");

  // A row that cannot be read proves nothing about the thread.
  auto db = must(sqlite::Database::open(fixture_.state_database(), sqlite::Open::ReadWrite));
  // The statement multiplies 1.5 by 1000 and yields the real number 1500.0, which is not read as
  // an integer, so the row is counted as unreadable.
  ASSERT_TRUE(
      db.execute("update threads set archived_at = 1.5 where id = ?1", fixture_.archived_thread()));
  EXPECT_FALSE(tessary_codex_threads_for_directory(fixture_.state_database(), ids).complete);
  EXPECT_THAT(sql_numbered_placeholders(1, 3), ElementsAre("?1", "?2", "?3"));
}

TEST_F(CodexThreadsTest, ADatabaseLockedPastTheWaitShowsNoHiddenThreadAndNoOlderSchema) {
  // The thread is a sub-agent's, which clients never see; the archived one is named anew.
  auto writer = must(sqlite::Database::open(fixture_.state_database(), sqlite::Open::ReadWrite));
  ASSERT_TRUE(writer.execute("update threads set thread_source = 'subagent' where id = ?1",
                             fixture_.visible_thread()));
  // Only the newer statement reads the name column. A wrong fall back to the older one would show
  // the old title and be noticed.
  ASSERT_TRUE(writer.execute("update threads set name = '新名字' where id = ?1",
                             fixture_.archived_thread()));
  // With a running task, the hidden thread would turn up in the running list if its filter
  // condition were dropped.
  start_a_task(fixture_.rollout_of(fixture_.visible_thread()));
  const Path db = fixture_.state_database();
  const std::string hidden = fixture_.visible_thread();
  const std::vector<std::string> ids{fixture_.archived_thread()};

  // The lock outlasts each read's first statement and ends during its second.
  // The readers begin together, so that the time counts from their first statements.
  ASSERT_TRUE(writer.execute_script("begin exclusive"));
  // Counts the four readers and this thread, so that none goes on before all have arrived.
  std::latch ready(5);
  std::vector<std::thread> readers;
  const auto read = [&](auto check) {
    // The check is copied into the thread, because the parameter is gone once the helper returns;
    // the latch outlives the readers and is captured by reference.
    readers.emplace_back([&ready, check] {
      ready.arrive_and_wait();
      check();
    });
  };
  read([&] { EXPECT_FALSE(tessary_codex_thread_lookup(db, projects_, hidden)); });
  read([&] { EXPECT_THAT(tessary_list_codex_threads(db, projects_, now_ms()), IsEmpty()); });
  read([&] { EXPECT_THAT(tessary_running_codex_threads(db, now_ms()), IsEmpty()); });
  // The directory uses no visibility filter, so its first statement is the newer query itself, and
  // the older one must not follow it.
  read([&] {
    const CodexThreadDirectory directory = tessary_codex_threads_for_directory(db, ids);
    EXPECT_FALSE(directory.complete);
    EXPECT_THAT(directory.threads, IsEmpty());
  });
  ready.arrive_and_wait();
  // Each statement waits up to 1500 ms. At 2250 ms the first has given up, while a second, which
  // would wait until about 3000 ms, would get its answer. A read that wrongly went on after the
  // lock would therefore return data and fail its check.
  std::this_thread::sleep_for(std::chrono::milliseconds(2250));
  ASSERT_TRUE(writer.execute_script("rollback"));
  for (std::thread& reader : readers) reader.join();

  // With the lock gone, the thread stays hidden because it is a sub-agent's, which shows that the
  // filter works once its columns can be probed.
  EXPECT_FALSE(tessary_codex_thread_lookup(db, projects_, hidden));
  EXPECT_THAT(tessary_running_codex_threads(db, now_ms()), IsEmpty());
  EXPECT_EQ(tessary_codex_threads_for_directory(db, ids).threads.begin()->second.title, "新名字");
}

TEST(CodexThreadVisibility, FollowsTheColumnsThatTheDatabaseHas) {
  const TempDir dir;
  auto db = must(sqlite::Database::open(dir / "state_5.sqlite", sqlite::Open::Create));
  // Without name, preview, updated_at_ms and recency_at_ms the newer statement cannot be prepared.
  // Both filter columns exist, so both conditions apply.
  ASSERT_TRUE(db.execute_script(
      "create table threads (id text, title text, cwd text, rollout_path text, updated_at integer,"
      " archived integer, archived_at integer, thread_source text, source text);"
      "insert into threads values"
      " ('user', 'a', '/w', '', 1, 0, 0, null, 'cli'),"
      " ('sub', 'b', '/w', '', 2, 0, 0, 'subagent', 'cli'),"
      " ('custom', 'c', '/w', '', 3, 0, 0, '', '{\"custom\":\"x\"}'),"
      " ('agent', 'd', '/w', '', 4, 0, 0, '', '{\"subagent\":{}}'),"
      " ('exec', 'e', '/w', '', 5, 0, 0, '', 'exec');"));
  // The older schema: titles alone, ordered by seconds.
  const auto rows = tessary_list_codex_threads(dir / "state_5.sqlite", {{"w", "/w"}}, 0);
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.codex_thread_id);
  // 'sub' falls to thread_source, 'agent' and 'exec' to source. The two left are ordered by
  // updated_at, 3 before 1.
  EXPECT_THAT(ids, ElementsAre("custom", "user"));
  EXPECT_EQ(
      codex_thread_visibility_filter(db).value_or("").find("thread_source") != std::string::npos,
      true);
}

TEST(CodexProjectForCwd, ComparesComponentsAndTakesTheDeepest) {
  // The second root mixes separators, a "." part and a lower-case drive, yet reduces to "c:",
  // "code", "app". The blank one is skipped and matches nothing.
  const std::vector<CodexProjectInput> projects{
      {"code", "C:\\code"}, {"app", "c:/code/./app/"}, {"blank", "  "}};
  // The first folder lies in both roots, and three matching parts beat two. The last two fail on
  // the second part, one by its length and one by its case.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"C:\\code\\app\\src", "app"},
      {"C:\\code", "code"},
      {"C:\\codebase", std::nullopt},
      {"C:\\Code\\x", std::nullopt},
  };
  for (const auto& [cwd, id] : cases) EXPECT_EQ(codex_project_for_cwd(cwd, projects), id) << cwd;
}

TEST(CodexWriterLock, IsUnknownWhileLockedOrForAnIdThatIsNoName) {
  const TempDir dir;
  // No lock folder exists yet, and that counts as unlocked.
  EXPECT_EQ(tessary_codex_writer_lock_state(dir.path(), "t1"), CodexWriterState::Writable);
  dir.write("thread-writer-locks/t1.lock", "");
  EXPECT_EQ(tessary_codex_writer_lock_state(dir.path(), " t1 "), CodexWriterState::Unknown);
  // These cover a separator, a ".." and an id that is empty once trimmed; none of them reaches the
  // file system.
  for (const char* id : {"a/b", "..x", "   "}) {
    EXPECT_EQ(tessary_codex_writer_lock_state(dir.path(), id), CodexWriterState::Unknown) << id;
  }
}

}  // namespace
}  // namespace pelmora::codex
