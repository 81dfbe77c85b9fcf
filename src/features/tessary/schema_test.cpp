/*
 * Checks creation, upgrade and refusal of store files by building real SQLite files in temporary
 * folders. Old files are made with a plain connection from a schema that depends on the version
 * and a few known rows, and are then opened through open_tessary_store(). The tests look at the
 * version, columns, constraints and rows that come out, and at how the store's own operations
 * behave on them. Others start several openers at once or make a step fail, to show that an
 * upgrade happens completely or not at all.
 */
#include "features/tessary/schema.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "core/platform/files.h"
#include "core/store/files.h"
#include "features/tessary/operations.h"
#include "features/tessary/testing/store_fixture.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::tessary {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// The schema as an older program left it, from what each upgrade step adds: before version 8 a
/// workspace could not be "shared_local"; before 7 the barrier table had no water mark; before 6
/// there was no barrier table (version 1's upgrade adds the first form of it); before 6 no fork
/// source; before 5 no acceptance numbers; before 4 no ownership reason; before 3 no tokens.
std::string old_schema(int version) {
  // Lacks 'shared_local' among the kinds, which is the difference that the rebuild for version 8
  // removes.
  std::string sql = R"sql(
CREATE TABLE tessary_workspaces (
  workspace_id TEXT PRIMARY KEY, project_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('managed_worktree', 'shared_non_git')),
  root_ref TEXT NOT NULL, repo_fingerprint TEXT,
  state TEXT NOT NULL CHECK (state IN ('ready', 'archived', 'blocked')),
  manifest_json TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
)sql";
  // The three gaps take, in this order, the ownership reason, the fork source and the acceptance
  // number. They stand in the middle of the tables, so fill() must give its values in the same
  // places. The acceptance number has no CHECK here, which leaves the triggers to refuse 0.
  sql += fmt::format(R"sql(
CREATE TABLE tessary_threads (
  thread_id TEXT PRIMARY KEY, codex_thread_id TEXT,
  workspace_id TEXT NOT NULL REFERENCES tessary_workspaces(workspace_id) ON DELETE RESTRICT,
  owner TEXT NOT NULL, owner_generation INTEGER NOT NULL DEFAULT 0, {} epoch TEXT NOT NULL,
  last_seq INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL, runtime_cwd TEXT NOT NULL, {}
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE tessary_operations (
  operation_id TEXT PRIMARY KEY, client_operation_id TEXT NOT NULL, device_id TEXT NOT NULL,
  thread_id TEXT NOT NULL REFERENCES tessary_threads(thread_id) ON DELETE RESTRICT,
  kind TEXT NOT NULL, request_json TEXT NOT NULL, delivery_state TEXT NOT NULL,
  effect_state TEXT NOT NULL, state TEXT NOT NULL, codex_turn_id TEXT, {}
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  UNIQUE(device_id, client_operation_id));
CREATE TABLE tessary_timeline_events (
  thread_id TEXT NOT NULL REFERENCES tessary_threads(thread_id) ON DELETE CASCADE,
  epoch TEXT NOT NULL, seq INTEGER NOT NULL, operation_id TEXT, kind TEXT NOT NULL,
  payload_json TEXT NOT NULL, created_at INTEGER NOT NULL, PRIMARY KEY(thread_id, epoch, seq));
CREATE TABLE tessary_approvals (approval_id TEXT PRIMARY KEY, operation_id TEXT NOT NULL,
  state TEXT NOT NULL, request_payload TEXT NOT NULL, decision_payload TEXT,
  expires_at INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE tessary_artifacts (artifact_id TEXT PRIMARY KEY, thread_id TEXT NOT NULL,
  operation_id TEXT NOT NULL, kind TEXT NOT NULL, local_locator TEXT NOT NULL,
  display_name TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT NULL, digest TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE tessary_notification_outbox (notification_id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL, event_type TEXT NOT NULL, opaque_thread_token TEXT NOT NULL,
  dedupe_key TEXT NOT NULL UNIQUE, state TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0,
  available_at INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
)sql",
                     version >= 4 ? "owner_reason_code TEXT," : "",
                     version >= 6 ? "forked_from_codex_thread_id TEXT," : "",
                     version >= 5 ? "accepted_seq INTEGER NOT NULL DEFAULT 0," : "");
  // The index by creation time belongs to files without acceptance numbers, and the upgrade drops
  // it. From version 5 on, the unique index and triggers take its place.
  if (version < 5) {
    sql +=
        "CREATE INDEX idx_tessary_operations_thread_created ON tessary_operations(thread_id, "
        "created_at);";
  } else {
    sql +=
        "CREATE UNIQUE INDEX ux_tessary_operations_thread_seq ON tessary_operations(thread_id, "
        "accepted_seq);";
    // The trigger names differ from those of the current schema without harm: a file of version 5
    // or later skips the step that would create them, so these are the ones still at work after
    // its upgrade.
    for (const char* when : {"INSERT", "UPDATE OF accepted_seq"}) {
      sql += fmt::format(
          "CREATE TRIGGER trg_{0} BEFORE {1} ON tessary_operations WHEN NEW.accepted_seq <= 0 "
          "BEGIN SELECT RAISE(ABORT, 'accepted_seq must be positive'); END;",
          when[0] == 'I' ? "insert" : "update", when);
    }
  }
  if (version >= 3) {
    sql +=
        "CREATE TABLE tessary_thread_tokens (device_id TEXT NOT NULL, thread_id TEXT NOT NULL, "
        "opaque_thread_token TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL, "
        "PRIMARY KEY(device_id, thread_id));";
  }
  // Version 6 gets the table without the water mark and version 7 with it, so both branches of the
  // upgrade's column check are reached.
  if (version >= 6) {
    sql += fmt::format(
        "CREATE TABLE tessary_queue_barriers (thread_id TEXT PRIMARY KEY, blocker_operation_id "
        "TEXT NOT NULL, state TEXT NOT NULL, {} updated_at INTEGER NOT NULL);",
        version >= 7 ? "blocked_until_seq INTEGER NOT NULL DEFAULT 0," : "");
  }
  // The version is set in the same script as the tables, and it alone decides which upgrade steps
  // the file goes through.
  return sql + fmt::format("PRAGMA user_version = {};", version);
}

/// Two threads of one workspace; thread a has three operations, two made in the same
/// millisecond, so that the numbering must order them by id.
void fill(sqlite::Database& db, int version) {
  must(db.execute_script(
      "INSERT INTO tessary_workspaces VALUES ('w', 'p', 'shared_non_git', '/r', NULL, 'ready', "
      "'{}', 1, 1);"));
  for (const char* thread : {"a", "b"}) {
    // The inserts name no columns, so the number of values must match the table: 13 from version
    // 6, 12 for versions 4 and 5, and 11 before. The extra NULLs are the ownership reason and the
    // fork source.
    if (version >= 4) {
      must(db.execute(version >= 6 ? "INSERT INTO tessary_threads VALUES (?1, NULL, 'w', 'idle', "
                                     "0, NULL, 'e', 0, 'idle', '/r', NULL, 1, 1)"
                                   : "INSERT INTO tessary_threads VALUES (?1, NULL, 'w', 'idle', "
                                     "0, NULL, 'e', 0, 'idle', '/r', 1, 1)",
                      thread));
    } else {
      must(
          db.execute("INSERT INTO tessary_threads VALUES (?1, NULL, 'w', 'idle', 0, 'e', 0, "
                     "'idle', '/r', 1, 1)",
                     thread));
    }
  }
  // Each entry is id, thread, creation time and expected number. Thread a's rows go in as o3, o2,
  // o1, so numbering by insertion would give the reverse of what is expected. Thread b's single
  // operation must get 1, which shows that counting starts anew in each thread.
  const std::tuple<const char*, const char*, int, int> operations[] = {
      {"o3", "a", 20, 3}, {"o2", "a", 10, 2}, {"o1", "a", 10, 1}, {"o9", "b", 5, 1}};
  for (const auto& [id, thread, created, seq] : operations) {
    // From version 5 the number is stored and the upgrade must keep it; before that it is left out
    // and the upgrade must arrive at the same one. The id also serves as the client id, which
    // keeps the pair with the device unique.
    if (version >= 5) {
      must(
          db.execute("INSERT INTO tessary_operations VALUES (?1, ?1, 'd', ?2, 'turn.submit', "
                     "'{}', 'accepted', 'none', 'queued', NULL, ?4, ?3, ?3)",
                     id, thread, created, seq));
    } else {
      must(
          db.execute("INSERT INTO tessary_operations VALUES (?1, ?1, 'd', ?2, 'turn.submit', "
                     "'{}', 'accepted', 'none', 'queued', NULL, ?3, ?3)",
                     id, thread, created));
    }
  }
}

Path make_old_store(const TempDir& dir, int version) {
  const Path path = dir / "tessary" / "tessary.sqlite";
  must(platform::create_folders(path.parent_path()));
  // Opened without the store's own function, which would upgrade the file at once. The connection
  // closes on return, so the caller finds a file that nobody holds.
  auto db = must(sqlite::Database::open(path, sqlite::Open::Create));
  must(db.execute_script(old_schema(version)));
  fill(db, version);
  return path;
}

std::vector<std::string> columns(StoreDb& db, std::string_view table) {
  std::vector<std::string> names;
  // Gives the names in table order, which lets a test tell a column added by an upgrade from one
  // created with the table.
  for (auto& [id, name] : must(db.query<std::int64_t, std::string>(
           "", fmt::format("SELECT cid, name FROM pragma_table_info('{}')", table)))) {
    names.push_back(name);
  }
  return names;
}

TEST(TessarySchema, ANewFileGetsEveryTableAtVersion8) {
  TempDir dir;
  // Neither of the two folders exists yet, so opening must create both.
  auto db = must(open_tessary_store(dir / "new" / "folder" / "tessary.sqlite"));
  EXPECT_EQ(must(db.query_one<std::int64_t>("", "PRAGMA user_version")), 8);
  EXPECT_EQ(must(db.query_one<std::string>("", "PRAGMA journal_mode")), "wal");
  EXPECT_EQ(must(db.query_one<std::int64_t>("", "PRAGMA foreign_keys")), 1);
  // Names that begin with sqlite_ are left out because SQLite makes indexes of its own for primary
  // keys and UNIQUE columns.
  EXPECT_EQ(must(db.query_one<std::int64_t>(
                "", "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")),
            9 + 3 + 2);  // tables, named indexes, triggers
}

TEST(TessarySchema, ProgramsThatOpenANewOrOldFileAtOnceAllGetTheStore) {
  // Each of them switches the file to its write-ahead log and creates or upgrades its schema; one
  // that meets another doing so waits for it instead of failing.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    // Even rounds race to create a new file and odd ones to upgrade a file of version 5. That
    // upgrade adds a column, which would fail as a duplicate if two openers both carried it out.
    const Path path = round % 2 ? make_old_store(dir, 5) : dir / "tessary.sqlite";
    std::atomic<int> waiting = 4;
    // One slot for each thread, so they can write without a lock. An empty slot means that the
    // open succeeded, and they are read after the threads are joined.
    std::vector<std::string> failures(4);
    std::vector<std::thread> openers;
    for (int opener = 0; opener < 4; ++opener) {
      openers.emplace_back([&, opener] {
        // Each thread counts down and then spins until the count is 0, so that the four opens
        // begin as close together as possible.
        --waiting;
        while (waiting > 0) std::this_thread::yield();
        if (auto db = open_tessary_store(path); !db) failures[opener] = db.error().message;
      });
    }
    for (auto& opener : openers) opener.join();
    EXPECT_THAT(failures, ::testing::Each(""));
    // Opened once more after the race, to show that what it left behind is a complete file of
    // version 8.
    auto db = must(open_tessary_store(path));
    EXPECT_EQ(must(db.query_one<std::int64_t>("", "PRAGMA user_version")), 8);
  }
}

TEST(TessarySchema, EveryOlderVersionIsUpgradedKeepingItsRows) {
  for (int version = 1; version <= 7; ++version) {
    SCOPED_TRACE(version);
    TempDir dir;
    const Path path = make_old_store(dir, version);
    auto db = must(open_tessary_store(path));
    EXPECT_EQ(must(db.query_one<std::int64_t>("", "PRAGMA user_version")), 8);
    // Enforcement is switched off during the upgrade, so this shows that it came back on.
    EXPECT_EQ(must(db.query_one<std::int64_t>("", "PRAGMA foreign_keys")), 1);
    EXPECT_EQ(must(db.query_one<std::int64_t>("", "SELECT count(*) FROM tessary_threads")), 2);
    // Numbered by (created_at, operation_id) within each thread, or kept as they were.
    EXPECT_EQ(must(db.query_one<std::string>(
                  "",
                  "SELECT group_concat(operation_id || '=' || accepted_seq, ' ') FROM "
                  "(SELECT * FROM tessary_operations ORDER BY thread_id, accepted_seq)")),
              "o1=1 o2=2 o3=3 o9=1");
    // Versions 1 and 6 had the table without the water mark, and an added column goes to the end.
    // Versions 2 to 5 get the whole table from the upgrade and version 7 had the column in place,
    // so there it comes before updated_at.
    EXPECT_THAT(columns(db, "tessary_queue_barriers"),
                ElementsAre("thread_id", "blocker_operation_id", "state",
                            version == 1 || version == 6 ? "updated_at" : "blocked_until_seq",
                            version == 1 || version == 6 ? "blocked_until_seq" : "updated_at"));
    const auto threads = columns(db, "tessary_threads");
    EXPECT_EQ(std::ranges::count(threads, "owner_reason_code"), 1);
    EXPECT_EQ(std::ranges::count(threads, "forked_from_codex_thread_id"), 1);
    // No version starts with tokens, so this mainly shows that the table exists: the query would
    // fail without it.
    EXPECT_EQ(must(db.query_one<std::int64_t>("", "SELECT count(*) FROM tessary_thread_tokens")),
              0);
    // The old CHECK refused this kind, so the insert succeeds just when the table was really
    // rebuilt.
    must(db.execute("",
                    "INSERT INTO tessary_workspaces VALUES ('w2', 'p', 'shared_local', '/r', "
                    "NULL, 'ready', '{}', 1, 1)"));
    // The trigger must work whether the upgrade created it, as for versions up to 4, or the old
    // file brought it along.
    EXPECT_THAT(failure_of(db.execute("",
                                      "UPDATE tessary_operations SET accepted_seq=0 WHERE "
                                      "operation_id='o1'")),
                HasSubstr("accepted_seq must be positive"));
    // Both threads refer to this workspace. The refusal shows that their references lead to the
    // rebuilt table and are enforced on this connection.
    EXPECT_THAT(failure_of(db.execute("", "DELETE FROM tessary_workspaces WHERE workspace_id='w'")),
                HasSubstr("FOREIGN KEY"));
  }
}

// Later columns stand at the end of an upgraded file's tables, and its barriers, tokens and
// acceptance numbers come from the upgrade: the store's writes must not depend on either.
TEST(TessarySchema, AnUpgradedFileTakesTheStoresWritesLikeANewOne) {
  for (int version = 1; version <= 7; ++version) {
    SCOPED_TRACE(version);
    TempDir dir;
    auto db = must(open_tessary_store(make_old_store(dir, version)));
    // Puts a request with a billing scope and a prompt in place of the empty objects from fill(),
    // before the store's functions work on these rows.
    must(db.execute("", "UPDATE tessary_operations SET request_json=?1",
                    R"({"billingScopeId":"b","prompt":"old"})"));
    // Leaves o1 as if the program had stopped in the middle of its turn. It is the one running
    // operation, which fits the count of 1 that the reconciliation returns.
    must(db.execute("", "UPDATE tessary_operations SET state='running' WHERE operation_id='o1'"));
    EXPECT_EQ(must(reconcile_after_restart(db, [] { return std::int64_t{50}; })), 1u);

    auto input = StoreFixture::turn("c1", "a");
    const auto accepted = must(accept_turn(db, input, "o4", "unused", 60));
    EXPECT_FALSE(accepted.duplicate);
    // The new turn gets 4, one above the highest number in the thread, so numbers given by the
    // upgrade are carried on. The interrupted turn ends as indeterminate and the two that waited
    // behind it are cancelled.
    EXPECT_EQ(must(db.query_one<std::string>(
                  "",
                  "SELECT group_concat(operation_id || '=' || accepted_seq || ' ' || state, ', ') "
                  "FROM (SELECT * FROM tessary_operations WHERE thread_id='a' ORDER BY "
                  "accepted_seq)")),
              "o1=1 indeterminate, o2=2 cancelled, o3=3 cancelled, o4=4 queued");
    // The old threads had a last_seq of 0 and no events, so the timeline starts at 1. The three
    // outcomes come before the new message.
    EXPECT_EQ(must(db.query_one<std::string>(
                  "",
                  "SELECT group_concat(seq || ' ' || kind, ', ') FROM (SELECT * FROM "
                  "tessary_timeline_events WHERE thread_id='a' ORDER BY seq)")),
              "1 operation.indeterminate, 2 operation.cancelled, 3 operation.cancelled, "
              "4 user.message");
    // The water mark of 3 is the number of the last operation from before the new turn. With its 4
    // the new turn lies beyond the mark, and the query below lists it as ready.
    EXPECT_EQ(must(db.query_one<std::string>(
                  "",
                  "SELECT blocker_operation_id || ' ' || state || ' ' || blocked_until_seq FROM "
                  "tessary_queue_barriers WHERE thread_id='a'")),
              "o1 resumed 3");
    std::vector<std::string> waiting;
    for (const auto& turn : must(dispatchable_operations(db))) waiting.push_back(turn.operation_id);
    // Thread b's o9 was not affected by what happened in thread a. It is listed first, having been
    // created at 5 and o4 at 60.
    EXPECT_THAT(waiting, ElementsAre("o9", "o4"));
    EXPECT_EQ(must(thread_token_for_device(db, "phone", "a", "token", 70)), "token");
    // The second call offers another token but gets the first one back, so a device keeps its
    // token for a thread.
    EXPECT_EQ(must(thread_token_for_device(db, "phone", "a", "other", 71)), "token");
  }
}

TEST(TessarySchema, ABrokenReferenceRollsTheWholeUpgradeBack) {
  TempDir dir;
  const Path path = make_old_store(dir, 5);
  {
    auto db = must(sqlite::Database::open(path, sqlite::Open::ReadWrite));
    // The plain connection does not enforce foreign keys, so the bad reference can be stored. The
    // block closes it before the store opens the file.
    must(db.execute("UPDATE tessary_threads SET workspace_id='gone' WHERE thread_id='b'"));
  }
  EXPECT_EQ(failure_of(open_tessary_store(path)), "工作区升级外键检查失败");
  auto db = must(sqlite::Database::open(path, sqlite::Open::ReadWrite));
  // The fork column is added well before the reference check fails. That it is gone and the
  // version is still 5 shows that the earlier steps were undone too.
  EXPECT_EQ(must(db.query_one<std::int64_t>("PRAGMA user_version")), 5);
  EXPECT_FALSE(
      must(db.query_first<std::int64_t>("SELECT 1 FROM pragma_table_info('tessary_threads') WHERE "
                                        "name='forked_from_codex_thread_id'")));
}

TEST(TessarySchema, ANewerFileIsRefusedAndLeftAlone) {
  TempDir dir;
  const Path path = dir / "tessary.sqlite";
  {
    auto db = must(sqlite::Database::open(path, sqlite::Open::Create));
    // Version 9 is one above the supported one, the smallest that must be refused. The single
    // table is there to be found unchanged at the end.
    must(db.execute_script("CREATE TABLE kept (x); PRAGMA user_version = 9;"));
  }
  // Read after the block has closed the connection, so that the bytes are those of a file at rest.
  const auto before = must(read_file(path));
  EXPECT_EQ(failure_of(open_tessary_store(path)), "Tessary 数据库版本 9 高于当前支持版本 8");
  // Byte for byte: not even its journal mode is switched.
  EXPECT_EQ(must(read_file(path)), before);
  // Opened for reading alone, so that the check itself cannot create anything. The count of 1 is
  // the table kept, with none of the store's tables beside it.
  auto db = must(sqlite::Database::open(path, sqlite::Open::ReadOnly));
  EXPECT_EQ(must(db.query_one<std::int64_t>("SELECT count(*) FROM sqlite_master")), 1);
}

TEST(TessarySchema, AFailedStepNamesItselfAndThenTheDatabase) {
  TempDir dir;
  // A file of version 7 already has its tokens, columns and barriers, so the rebuild is the first
  // step with something to do and the one that fails.
  const Path path = make_old_store(dir, 7);
  {
    // A leftover of an interrupted rebuild makes the rebuild's plain CREATE TABLE fail.
    auto db = must(sqlite::Database::open(path, sqlite::Open::ReadWrite));
    must(db.execute_script("CREATE TABLE tessary_workspaces_v8 (x)"));
  }
  // The message is the step's own text followed directly by SQLite's. It does not end like a lock
  // error, so the open gives up at once and does not try again until the deadline.
  EXPECT_EQ(failure_of(open_tessary_store(path)),
            "升级本地工作区类型失败：table tessary_workspaces_v8 already exists");
}

}  // namespace
}  // namespace pelmora::tessary
