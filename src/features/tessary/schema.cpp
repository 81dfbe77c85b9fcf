/*
 * Opens the store's SQLite file and brings its tables to the current version, which is kept in the
 * file's user_version. Opening refuses a newer file, then configures the connection and either
 * creates the schema, upgrades the old one or leaves a current one as it is. Creating and
 * upgrading each run in one transaction that first reads the version again, because another
 * program may have done the work in between. A lock conflict leads back to the start of that
 * preparation until a deadline passes. New files and upgrades share several SQL pieces, so a
 * change to one of them reaches both.
 */
#include "features/tessary/schema.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/platform/files.h"

namespace pelmora::tessary {

namespace {

/// How long the store waits for another program that holds its file.
constexpr auto kBusyTimeout = std::chrono::seconds(5);

// Has no table name in front, because a new file uses it for tessary_workspaces and the rebuild
// for a table under a temporary name. The rebuild copies with SELECT *, so the number and order of
// columns must stay those of the older files unless that copy changes too.
constexpr std::string_view kWorkspaceColumns = R"sql((
  workspace_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('managed_worktree', 'shared_non_git', 'shared_local')),
  root_ref TEXT NOT NULL,
  repo_fingerprint TEXT,
  state TEXT NOT NULL CHECK (state IN ('ready', 'archived', 'blocked')),
  manifest_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// The partial index lets many threads lack a Codex thread while a Codex thread that is set belongs
// to one thread at most. In upgraded files the later columns stand at the end of this table, so
// statements should name columns and not count on their position.
constexpr std::string_view kThreads = R"sql(
CREATE TABLE IF NOT EXISTS tessary_threads (
  thread_id TEXT PRIMARY KEY,
  codex_thread_id TEXT,
  forked_from_codex_thread_id TEXT,
  workspace_id TEXT NOT NULL REFERENCES tessary_workspaces(workspace_id) ON DELETE RESTRICT,
  owner TEXT NOT NULL CHECK (owner IN ('idle', 'tessary', 'local_external', 'unknown')),
  owner_generation INTEGER NOT NULL DEFAULT 0 CHECK (owner_generation >= 0),
  owner_reason_code TEXT,
  epoch TEXT NOT NULL,
  last_seq INTEGER NOT NULL DEFAULT 0 CHECK (last_seq >= 0),
  state TEXT NOT NULL,
  runtime_cwd TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS ux_tessary_threads_codex
  ON tessary_threads(codex_thread_id) WHERE codex_thread_id IS NOT NULL;
)sql";

// The primary key allows one token per device and thread, and UNIQUE keeps two such pairs from
// sharing a token.
constexpr std::string_view kThreadTokens = R"sql(
CREATE TABLE IF NOT EXISTS tessary_thread_tokens (
  device_id TEXT NOT NULL,
  thread_id TEXT NOT NULL REFERENCES tessary_threads(thread_id) ON DELETE CASCADE,
  opaque_thread_token TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(device_id, thread_id)
);
)sql";

// The unique pair of device and client id keeps a request that is sent twice from becoming two
// operations. Deleting a thread that still has operations is refused, unlike its tokens, which go
// with it.
constexpr std::string_view kOperations = R"sql(
CREATE TABLE IF NOT EXISTS tessary_operations (
  operation_id TEXT PRIMARY KEY,
  client_operation_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  thread_id TEXT NOT NULL REFERENCES tessary_threads(thread_id) ON DELETE RESTRICT,
  kind TEXT NOT NULL,
  request_json TEXT NOT NULL,
  delivery_state TEXT NOT NULL CHECK (delivery_state IN
    ('queued', 'delivering', 'accepted', 'delivered', 'undelivered', 'indeterminate')),
  effect_state TEXT NOT NULL CHECK (effect_state IN ('none', 'possible', 'confirmed')),
  state TEXT NOT NULL CHECK (state IN ('queued', 'waiting_resource', 'running',
    'waiting_approval', 'succeeded', 'failed', 'cancelled', 'indeterminate')),
  codex_turn_id TEXT,
  accepted_seq INTEGER NOT NULL CHECK (accepted_seq > 0),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(device_id, client_operation_id)
);
)sql";

/// One acceptance number per thread, never 0 or less: upgraded files have no CHECK for it.
constexpr std::string_view kAcceptedSeqGuards = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS ux_tessary_operations_thread_seq
  ON tessary_operations(thread_id, accepted_seq);
CREATE TRIGGER IF NOT EXISTS trg_tessary_operations_accepted_seq_insert
  BEFORE INSERT ON tessary_operations WHEN NEW.accepted_seq <= 0
  BEGIN SELECT RAISE(ABORT, 'accepted_seq must be positive'); END;
CREATE TRIGGER IF NOT EXISTS trg_tessary_operations_accepted_seq_update
  BEFORE UPDATE OF accepted_seq ON tessary_operations WHEN NEW.accepted_seq <= 0
  BEGIN SELECT RAISE(ABORT, 'accepted_seq must be positive'); END;
)sql";

// The thread is the primary key, so it has at most one barrier, which is changed in place. An
// operation cannot be deleted while a barrier names it.
constexpr std::string_view kBarriers = R"sql(
CREATE TABLE IF NOT EXISTS tessary_queue_barriers (
  thread_id TEXT PRIMARY KEY REFERENCES tessary_threads(thread_id) ON DELETE CASCADE,
  blocker_operation_id TEXT NOT NULL REFERENCES tessary_operations(operation_id) ON DELETE RESTRICT,
  state TEXT NOT NULL CHECK (state IN ('blocked', 'resumed')),
  blocked_until_seq INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
)sql";

// Tables that no upgrade step touches; a change here reaches new files alone unless a step is
// added. Deleting an operation clears its id in the timeline but keeps the event, so the sequence
// has no hole, while its approvals and artifacts are deleted with it.
constexpr std::string_view kRest = R"sql(
CREATE INDEX IF NOT EXISTS idx_tessary_operations_recovery
  ON tessary_operations(state, updated_at);
CREATE TABLE IF NOT EXISTS tessary_timeline_events (
  thread_id TEXT NOT NULL REFERENCES tessary_threads(thread_id) ON DELETE CASCADE,
  epoch TEXT NOT NULL,
  seq INTEGER NOT NULL CHECK (seq > 0),
  operation_id TEXT REFERENCES tessary_operations(operation_id) ON DELETE SET NULL,
  kind TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(thread_id, epoch, seq)
);
CREATE TABLE IF NOT EXISTS tessary_approvals (
  approval_id TEXT PRIMARY KEY,
  operation_id TEXT NOT NULL REFERENCES tessary_operations(operation_id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK (state IN ('pending', 'approved', 'denied', 'expired')),
  request_payload TEXT NOT NULL,
  decision_payload TEXT,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tessary_artifacts (
  artifact_id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES tessary_threads(thread_id) ON DELETE CASCADE,
  operation_id TEXT NOT NULL REFERENCES tessary_operations(operation_id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  local_locator TEXT NOT NULL,
  display_name TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL CHECK (size >= 0),
  digest TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tessary_notification_outbox (
  notification_id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  event_type TEXT NOT NULL CHECK (event_type IN
    ('approval_required', 'turn_completed', 'recoverable_error')),
  opaque_thread_token TEXT NOT NULL,
  dedupe_key TEXT NOT NULL UNIQUE,
  state TEXT NOT NULL CHECK (state IN ('pending', 'sending', 'delivered', 'failed')),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),
  available_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// The barrier table without blocked_until_seq, for files of version 1. The step for versions up to
// 6 then finds the table there and adds the column at its end.
constexpr std::string_view kFirstBarriers = R"sql(
CREATE TABLE IF NOT EXISTS tessary_queue_barriers (
  thread_id TEXT PRIMARY KEY REFERENCES tessary_threads(thread_id) ON DELETE CASCADE,
  blocker_operation_id TEXT NOT NULL REFERENCES tessary_operations(operation_id) ON DELETE RESTRICT,
  state TEXT NOT NULL CHECK (state IN ('blocked', 'resumed')),
  updated_at INTEGER NOT NULL
);
)sql";

// Numbered by (created_at, operation_id) within each thread: 1, 2, 3, …
constexpr std::string_view kAcceptedSeq = R"sql(
ALTER TABLE tessary_operations ADD COLUMN accepted_seq INTEGER NOT NULL DEFAULT 0;
UPDATE tessary_operations SET accepted_seq = (
  SELECT count(*) FROM tessary_operations other
   WHERE other.thread_id = tessary_operations.thread_id
     AND (other.created_at < tessary_operations.created_at
          OR (other.created_at = tessary_operations.created_at
              AND other.operation_id <= tessary_operations.operation_id)));
DROP INDEX IF EXISTS idx_tessary_operations_thread_created;
)sql";

// SQLite cannot change a CHECK in place, so the table is copied into a new one with the wider list
// of kinds. The old table is dropped before the new one takes its name: references in other tables
// go by name and so point to the new table afterwards. Renaming the old one away instead could
// take those references along.
std::string workspace_rebuild() {
  return "CREATE TABLE tessary_workspaces_v8 " + std::string(kWorkspaceColumns) +
         "INSERT INTO tessary_workspaces_v8 SELECT * FROM tessary_workspaces;\n"
         "DROP TABLE tessary_workspaces;\n"
         "ALTER TABLE tessary_workspaces_v8 RENAME TO tessary_workspaces;\n";
}

}  // namespace

std::string_view schema() {
  // Built once on the first call and kept for the life of the program, so the returned view stays
  // valid. The guards must come after the operations table, as an index and a trigger need their
  // table to exist.
  static const std::string text =
      "CREATE TABLE IF NOT EXISTS tessary_workspaces " + std::string(kWorkspaceColumns) +
      std::string(kThreads) + std::string(kThreadTokens) + std::string(kOperations) +
      std::string(kAcceptedSeqGuards) + std::string(kBarriers) + std::string(kRest);
  return text;
}

namespace {

Result<> stamp_version(StoreDb& db) {
  return db.script("写入 Tessary 数据库版本失败：", "PRAGMA user_version = 8");
}

/// Whether another program created or upgraded the file since its version was read as `seen`. As
/// the transaction's first read it also takes the file as it is now, so that a change by another
/// program after it makes this transaction's writes fail as locked, and the open looks again.
Result<bool> changed_meanwhile(StoreDb& db, std::int64_t seen) {
  const auto now =
      TRY(db.query_one<std::int64_t>("读取 Tessary 数据库版本失败：", "PRAGMA user_version"));
  return now != seen;
}

Result<> create_schema(StoreDb& db) {
  auto transaction = TRY(
      prefixed("开始 Tessary 数据库初始化失败：", db.database().begin(sqlite::Begin::Deferred)));
  // Leaves without a commit, so this call writes nothing; the file is already set up by the other
  // program.
  if (TRY(changed_meanwhile(db, 0))) return {};
  TRY(db.script("创建 Tessary 数据库失败：", schema()));
  TRY(stamp_version(db));
  return StoreDb::commit("提交 Tessary 数据库初始化失败：", transaction);
}

Result<> set_foreign_keys(StoreDb& db, bool on) {
  return db.script("", on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = 0");
}

std::string newer_version(std::int64_t version) {
  return fmt::format("Tessary 数据库版本 {} 高于当前支持版本 {}", version, kSchemaVersion);
}

Result<> upgrade_with_foreign_keys_off(StoreDb& db, std::int32_t version) {
  const bool enforced = TRY(db.query_one<bool>("", "PRAGMA foreign_keys"));
  TRY(set_foreign_keys(db, false));
  // Kept as a result and not passed through TRY, which would return on failure and leave
  // enforcement off for the connection.
  auto upgraded = upgrade_store_schema(db, version);
  // The setting comes back whatever the upgrade did, and its failure outweighs the upgrade's.
  TRY(set_foreign_keys(db, enforced));
  return upgraded;
}

}  // namespace

// The steps build on each other and a file enters at its own version: one of version 4 gets
// acceptance numbers, the fork column and the barrier table, while one of version 7 needs just the
// workspace rebuild. A step that returns early leaves the transaction uncommitted, so the file
// keeps its old tables and its old version.
Result<> upgrade_store_schema(StoreDb& db, std::int32_t version) {
  auto transaction =
      TRY(prefixed("开始升级 Tessary 数据库失败：", db.database().begin(sqlite::Begin::Deferred)));
  if (TRY(changed_meanwhile(db, version))) return {};
  if (version == 1) TRY(db.script("升级 Tessary 队列屏障失败：", kFirstBarriers));
  // Runs for each version without a test, since IF NOT EXISTS makes it do nothing where the table
  // is there.
  TRY(db.script("升级 Tessary 不透明会话令牌失败：", kThreadTokens));
  // Adding a column has no IF NOT EXISTS form in SQLite, so the version test is what keeps it from
  // failing on a column already present.
  if (version <= 3) {
    TRY(db.execute("升级 Tessary 所有权原因字段失败：",
                   "ALTER TABLE tessary_threads ADD COLUMN owner_reason_code TEXT"));
  }
  if (version <= 4) {
    // The new column starts as 0 in each row, so the numbers must be filled in before the unique
    // index is made; two operations of one thread would clash otherwise. Operations made at 10, 10
    // and 20 count 1, 2 and 3 rows up to themselves, as the id breaks the tie.
    TRY(db.script("升级 Tessary operation 接收序号失败：",
                  std::string(kAcceptedSeq) + std::string(kAcceptedSeqGuards)));
  }
  if (version <= 5) {
    TRY(db.execute("升级 Tessary fork 来源字段失败：",
                   "ALTER TABLE tessary_threads ADD COLUMN forked_from_codex_thread_id TEXT"));
  }
  if (version <= 6) {
    TRY(db.script("升级 Tessary 队列屏障建表失败：", kBarriers));
    // The statement above creates the full table for versions 2 to 5 but leaves an existing one
    // alone. The columns are therefore looked up to tell whether the water mark is still to be
    // added, as it is after version 1's step.
    const auto columns = TRY(db.query<std::int64_t, std::string>(
        "读取 Tessary 队列屏障列失败：", "PRAGMA table_info(tessary_queue_barriers)"));
    const bool has_water_mark = std::ranges::any_of(
        columns, [](const auto& column) { return std::get<1>(column) == "blocked_until_seq"; });
    if (!has_water_mark) {
      TRY(db.execute("升级 Tessary 队列屏障水位线失败：",
                     "ALTER TABLE tessary_queue_barriers ADD COLUMN blocked_until_seq INTEGER NOT "
                     "NULL DEFAULT 0"));
    }
  }
  TRY(db.script("升级本地工作区类型失败：", workspace_rebuild()));
  // With enforcement off, nothing else would notice a dangling reference. The check covers the
  // whole database, so a reference that was broken before the upgrade stops it as well.
  const auto violations =
      TRY(db.query_one<std::int64_t>("", "SELECT count(*) FROM pragma_foreign_key_check"));
  if (violations != 0) return fail("工作区升级外键检查失败");
  // Stamped in the same transaction, so no other connection sees new tables with an old number.
  TRY(stamp_version(db));
  return StoreDb::commit("提交 Tessary 数据库升级失败：", transaction);
}

namespace {

/// SQLite's text for a file that another connection holds.
bool held_by_another(const Error& error) {
  // Messages carry the failed step's text in front, so the end alone is compared.
  return error.message.ends_with("database is locked");
}

Result<> prepare_schema(StoreDb& db) {
  // Runs outside a transaction, where SQLite lets the journal mode and enforcement change. The
  // journal mode stays in the file; the other two settings hold for this connection and must be
  // made on each open.
  TRY(db.script("配置 Tessary 数据库失败：",
                "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL"));
  const auto stored =
      TRY(db.query_one<std::int64_t>("读取 Tessary 数据库版本失败：", "PRAGMA user_version"));
  if (!std::in_range<std::int32_t>(stored)) {
    return fail("读取 Tessary 数据库版本失败：user_version is out of range");
  }
  const auto version = static_cast<std::int32_t>(stored);
  // Tested again although the opening has looked before: that look ignores a failed read, and
  // another program may have upgraded the file since.
  if (version > kSchemaVersion) return fail(newer_version(version));
  if (version == 0) return create_schema(db);
  if (version < kSchemaVersion) return upgrade_with_foreign_keys_off(db, version);
  return {};
}

}  // namespace

Result<StoreDb> open_tessary_store(const Path& path) {
  // A bare file name has no parent, so there is no folder to create.
  if (path.has_parent_path()) {
    TRY(prefixed("创建 Tessary 数据目录失败：", platform::create_folders(path.parent_path())));
  }
  StoreDb db(TRY(prefixed("打开 Tessary 数据库失败：",
                          sqlite::Database::open(path, sqlite::Open::Create, kBusyTimeout))));
  // A newer program's file is refused before the journal mode is set, which would rewrite its
  // header. A file that cannot be read here fails in the configuration below, with its text.
  if (const auto early = db.query_one<std::int64_t>("", "PRAGMA user_version");
      early && *early > kSchemaVersion) {
    return fail(newer_version(*early));
  }
  // Switching a new file to its write-ahead log, creating the schema and upgrading it each take
  // the file for a moment. SQLite tells an opener that meets another program doing the same at
  // that moment that the file is locked, without waiting (the other's change would be lost on
  // it). It waits here instead, as long as for any other lock, and then looks at the file again:
  // what the other program created or upgraded is used as it is.
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    auto prepared = prepare_schema(db);
    if (prepared) return db;
    // The deadline is tested after an attempt, so there is always at least one, and an attempt
    // begun just in time is carried through. Errors other than a lock are returned at once.
    if (!held_by_another(prepared.error()) || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::move(prepared).error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace pelmora::tessary
