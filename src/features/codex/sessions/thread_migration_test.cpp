/*
 * Runs the thread moves against real SQLite files in a test Codex home and compares rows, counts
 * and backups before and after. Each test builds its own schema through run(), whose connection is
 * closed again before the code under test opens the file.
 */
#include "features/codex/sessions/thread_migration.h"

#include "features/codex/config/testing/test_codex_home.h"
#include "features/codex/sessions/state_db.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

class ThreadMigrationTest : public testing::Test {
 protected:
  static sqlite::Database open(const Path& path) {
    return must(sqlite::Database::open(path, sqlite::Open::Create));
  }

  void run(std::string_view sql) { must(open(home / "state_5.sqlite").execute_script(sql)); }

  // Three threads are active and legacy, one is archived and legacy, and the last already belongs
  // to "custom", the provider that adoption moves to. The columns have no types, which SQLite
  // allows.
  void create_threads() {
    run(R"(create table threads (model_provider, model, archived);
           insert into threads values ('relay', 'gone', 0), ('relay', 'gone', 1),
             ('openai', 'offered', 0), ('openai', null, 0), ('custom', 'gone', 0))");
  }

  // A null model reads as "-", since joining null to a text would make the whole row null.
  std::vector<std::string> threads(std::string_view file = "state_5.sqlite") {
    return must(open(home / file)
                    .query<std::string>(
                        "select model_provider || ' ' || coalesce(model, '-') from threads"));
  }

  TestCodexHome home;
};

TEST_F(ThreadMigrationTest, FindsTheNewestDatabase) {
  EXPECT_EQ(resolve_codex_state_db_path(home / "none"), home / "none/state_5.sqlite");
  // Only 9 and +10 count, compared as numbers. The others have a suffix, a minus sign, no digits,
  // or 4294967296, one more than 32 bits hold.
  for (const char* name : {"state_9.sqlite", "state_+10.sqlite", "state_11.sqlite-wal",
                           "state_-12.sqlite", "state_.sqlite", "state_4294967296.sqlite"}) {
    home.write(name, "");
  }
  EXPECT_EQ(resolve_codex_state_db_path(home.path()), home / "state_+10.sqlite");
}

TEST_F(ThreadMigrationTest, MovesAProvidersThreadsAndNeverOverwritesABackup) {
  EXPECT_EQ(migrate_codex_threads_provider(home.config, "relay", "custom"), 0);
  create_threads();
  EXPECT_EQ(migrate_codex_threads_provider(home.config, "unused", "custom"), 0);
  EXPECT_THAT(home.backups(), IsEmpty());

  const auto before = threads();
  EXPECT_EQ(migrate_codex_threads_provider(home.config, "relay", "custom"), 2);
  const std::string first_backup = ".pelmora-backups/" + home.backups().at(0);
  // With equal names the three "custom" threads still match after the update, so the check for
  // leftovers fails. The backup came first and remains, hence two below.
  EXPECT_THAT(failure_of(migrate_codex_threads_provider(home.config, "custom", "custom")),
              StartsWith("迁移失败(备份在 "));
  EXPECT_EQ(home.backups().size(), 2u);
  EXPECT_EQ(threads(first_backup), before);
}

TEST_F(ThreadMigrationTest, AdoptsActiveThreadsAndReplacesModelsThatAreNotOffered) {
  create_threads();
  EXPECT_EQ(codex_legacy_thread_count(home.config).active, 3u);
  home.write("config.toml", "model = ' configured '");
  const OfferedModels menu{{"offered"}, "offered"};
  EXPECT_EQ(must(adopt_codex_legacy_threads(home.config, menu)).migrated, 3u);
  // The archived thread keeps its provider, and the last one keeps "gone" because it was not a
  // legacy thread.
  EXPECT_THAT(threads(), ElementsAre("custom configured", "relay gone", "custom offered",
                                     "custom -", "custom gone"));

  EXPECT_EQ(codex_legacy_thread_count(home.config).archived, 1u);
  EXPECT_EQ(must(adopt_codex_legacy_threads(home.config, menu)).migrated, 0u);
  EXPECT_EQ(home.backups().size(), 1u) << "archived threads alone start no adoption";
}

TEST_F(ThreadMigrationTest, CopesWithAnOlderSchema) {
  // Without an archived column both threads are active, and without a model column the replacement
  // of models is skipped.
  run("create table threads (model_provider); insert into threads values ('a'), ('b')");
  EXPECT_EQ(codex_legacy_thread_count(home.config).active, 2u);
  EXPECT_EQ(must(adopt_codex_legacy_threads(home.config, {{"m"}, "m"})).migrated, 2u);
}

TEST_F(ThreadMigrationTest, FailedAdoptionLeavesTheDatabaseAsItWas) {
  create_threads();
  // Fires only on the change of provider, after 'gone' has been replaced in the same transaction.
  // Equal rows afterwards therefore show that both statements were undone.
  run(R"(create trigger refuse before update of model_provider on threads
         begin select raise(abort, 'refused'); end)");
  const auto before = threads();
  const auto result = must(adopt_codex_legacy_threads(home.config, {{"offered"}, "offered"}));
  EXPECT_THAT(result.skipped.value(), AllOf(StartsWith("接入失败(备份在 "), HasSubstr("refused")));
  EXPECT_EQ(threads(), before);

  // 6 is newer than 5, so this file is chosen, and the count fails before a backup is tried.
  home.write("state_6.sqlite", "this is not a database");
  EXPECT_THAT(must(adopt_codex_legacy_threads(home.config, {})).skipped.value(),
              StartsWith("读取会话库失败: "));
}

}  // namespace
}  // namespace pelmora::codex
