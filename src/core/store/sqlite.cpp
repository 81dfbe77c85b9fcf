/*
 * Wraps the SQLite C interface so that failures come back as `Result` values and handles are
 * released by their owners. A `Database` prepares statements; a `Statement` is bound by parameter
 * numbers from 1, stepped row by row, and read by column numbers from 0 with a check of the stored
 * type. `prepare_cached` keeps statements by their SQL for reuse. A `Transaction` rolls back when
 * destroyed, unless its commit succeeded.
 */
#include "core/store/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/base/utf8.h"

namespace pelmora::sqlite {
namespace {

// The message belongs to the latest call on the connection, so this must run before anything else
// uses it.
std::unexpected<Error> last_failure(sqlite3* database) {
  return fail(sqlite3_errmsg(database));
}

Result<> run_script(sqlite3* database, const std::string& sql) {
  if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return last_failure(database);
  }
  return {};
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

int open_flags(Open mode) {
  if (mode == Open::ReadOnly) return SQLITE_OPEN_READONLY;
  // Only `Open::Create` may make a missing database; otherwise opening one fails.
  return SQLITE_OPEN_READWRITE | (mode == Open::Create ? SQLITE_OPEN_CREATE : 0);
}

/// SQLite takes a null pointer for NULL, and an empty view may have one.
const char* never_null(std::string_view bytes) {
  return bytes.empty() ? "" : bytes.data();
}

// SQLite returns a null pointer for a blob of no bytes, which becomes an empty string. The bytes
// are copied because its buffer lasts only until the statement is stepped, reset or finalized.
std::string column_bytes(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return bytes ? std::string(bytes, sqlite3_column_bytes(statement, column)) : std::string();
}

}  // namespace

Statement::Statement(sqlite3_stmt* handle) : handle_(handle, sqlite3_finalize) {}

Result<bool> Statement::step() {
  const int code = sqlite3_step(handle_.get());
  if (code != SQLITE_ROW && code != SQLITE_DONE) {
    return last_failure(sqlite3_db_handle(handle_.get()));
  }
  return code == SQLITE_ROW;
}

void Statement::reset() {
  sqlite3_reset(handle_.get());
}

Result<> Statement::restart(int value_count) {
  // SQLite refuses to bind while a statement is in the middle of its rows. The result is ignored
  // because it only repeats the failure of the last `step`.
  sqlite3_reset(handle_.get());
  // A reset keeps the old bindings, so without this check a missing value would quietly be taken
  // from the previous run, or be NULL on the first.
  const int wanted = sqlite3_bind_parameter_count(handle_.get());
  if (value_count == wanted) return {};
  return fail(fmt::format("the statement takes {} parameters, not {}", wanted, value_count));
}

Result<> Statement::bind_texts(std::span<const std::string> texts) {
  TRY(restart(static_cast<int>(texts.size())));
  for (std::size_t i = 0; i < texts.size(); ++i) TRY(bind_at(static_cast<int>(i) + 1, texts[i]));
  return {};
}

Result<> Statement::checked(int code) const {
  if (code != SQLITE_OK) return fail(sqlite3_errstr(code));
  return {};
}

Result<> Statement::bind_at(int number, std::nullopt_t) {
  return checked(sqlite3_bind_null(handle_.get(), number));
}

Result<> Statement::bind_at(int number, std::int64_t value) {
  return checked(sqlite3_bind_int64(handle_.get(), number, value));
}

Result<> Statement::bind_at(int number, double value) {
  return checked(sqlite3_bind_double(handle_.get(), number, value));
}

Result<> Statement::bind_at(int number, std::string_view text) {
  // `SQLITE_TRANSIENT` makes SQLite take its own copy, so the caller's text may be gone before the
  // first step. `never_null` keeps an empty text from being bound as NULL.
  return checked(sqlite3_bind_text64(handle_.get(), number, never_null(text), text.size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<> Statement::bind_at(int number, const Blob& blob) {
  return checked(sqlite3_bind_blob64(handle_.get(), number, blob.bytes.data(), blob.bytes.size(),
                                     SQLITE_TRANSIENT));
}

// A column that does not exist gives false as well, since the type check fails for it.
bool Statement::is_null(int column) const {
  return expect_type(column, SQLITE_NULL).has_value();
}

Result<> Statement::expect_type(int column, int type) const {
  // The data count is 0 while no row is ready, before the first step or after the last row, so
  // reading then fails here.
  if (column < 0 || column >= sqlite3_data_count(handle_.get())) {
    return fail(fmt::format("the row has no column {}", column));
  }
  const int found = sqlite3_column_type(handle_.get(), column);
  if (found == type) return {};
  return refuse(column, fmt::format("expected {}, found {}", type_name(type), type_name(found)));
}

std::unexpected<Error> Statement::refuse(int column, std::string_view reason) const {
  const char* name = sqlite3_column_name(handle_.get(), column);
  return fail(fmt::format("column {} ({}): {}", column, name ? name : "", reason));
}

Result<> Statement::read(int column, std::int64_t& out) const {
  TRY(expect_type(column, SQLITE_INTEGER));
  out = sqlite3_column_int64(handle_.get(), column);
  return {};
}

Result<> Statement::read(int column, bool& out) const {
  // Any integer but 0 is true, so 2 is too.
  out = TRY(get<std::int64_t>(column)) != 0;
  return {};
}

Result<> Statement::read(int column, double& out) const {
  // A whole number is accepted as well: a stored 3 reads as 3.0. The text `3` is refused, although
  // SQLite itself would convert it.
  if (!expect_type(column, SQLITE_INTEGER)) TRY(expect_type(column, SQLITE_FLOAT));
  out = sqlite3_column_double(handle_.get(), column);
  return {};
}

Result<> Statement::read(int column, std::string& out) const {
  TRY(expect_type(column, SQLITE_TEXT));
  out = column_bytes(handle_.get(), column);
  // SQLite stores text without checking its encoding. By this point `out` is already overwritten,
  // so its content means nothing after a failure.
  if (!is_valid_utf8(out)) return refuse(column, "text is not UTF-8");
  return {};
}

Result<> Statement::read(int column, Blob& out) const {
  TRY(expect_type(column, SQLITE_BLOB));
  out.bytes = column_bytes(handle_.get(), column);
  return {};
}

Transaction::~Transaction() {
  // Some failures make SQLite roll back by itself; then this fails, and all is as it should be.
  if (database_) std::ignore = run_script(database_, "ROLLBACK");
}

Result<> Transaction::commit() {
  // When the commit fails, for instance because the database is busy, `database_` stays set and
  // the destructor still rolls back.
  TRY(run_script(database_, "COMMIT"));
  database_ = nullptr;
  return {};
}

// `sqlite3_close_v2` puts off the real closing until the last statement is finalized, so a
// statement may be destroyed after its database.
Database::Database(sqlite3* handle) : handle_(handle, sqlite3_close_v2) {}

Result<Database> Database::open(const Path& path, Open mode,
                                std::chrono::milliseconds busy_timeout) {
  // Some builds of SQLite read every name that begins with "file:" as a URI; no absolute one does.
  std::error_code error;
  const std::string name = to_utf8(std::filesystem::absolute(path, error));
  if (error) return fail(error);

  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &handle, open_flags(mode), nullptr);
  // SQLite usually gives a handle even when opening fails. Owning it before the check closes it on
  // that path too, after the message has been taken from it.
  Database database(handle);
  if (code != SQLITE_OK) return last_failure(handle);
  sqlite3_busy_timeout(handle, static_cast<int>(busy_timeout.count()));
  return database;
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* handle = nullptr;
  const char* end = nullptr;
  if (sqlite3_prepare_v2(handle_.get(), never_null(sql), static_cast<int>(sql.size()), &handle,
                         &end) != SQLITE_OK) {
    return last_failure(handle_.get());
  }
  Statement statement(handle);
  // The handle is null when the text holds only blanks or comments. `end` points behind the first
  // statement, and only semicolons and blanks may follow: `SELECT 1; ` passes, `SELECT 1; SELECT
  // 2` stops at the second `S`. The handle already has its owner, so a refused statement is
  // finalized.
  if (!handle || sql.find_first_not_of("; \t\r\n", end - sql.data()) != std::string_view::npos) {
    return fail("expected exactly one statement");
  }
  return statement;
}

bool Database::last_failure_was_locked() const {
  // The low byte is the primary code: `SQLITE_BUSY_SNAPSHOT`, 517, becomes 5, which is
  // `SQLITE_BUSY`. Ask right after the failure, as later calls on the connection replace the code.
  const int code = sqlite3_errcode(handle_.get()) & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

Result<Statement*> Database::prepare_cached(std::string_view sql) {
  // A cached statement comes back as its last use left it, with its position and bindings;
  // `bind_texts` resets it before binding.
  if (auto found = cache_.find(sql); found != cache_.end()) return &found->second;
  auto statement = TRY(prepare(sql));
  return &cache_.emplace(std::string(sql), std::move(statement)).first->second;
}

Result<Transaction> Database::begin(Begin mode) {
  // The `Transaction` is made only once BEGIN has succeeded, so a failed one leaves nothing to
  // roll back. `BEGIN IMMEDIATE` takes the write lock now, while a deferred one waits until a
  // statement needs a lock.
  TRY(execute_script(mode == Begin::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(handle_.get());
}

Result<> Database::execute_script(std::string_view sql) {
  return run_script(handle_.get(), std::string(sql));
}

std::int64_t Database::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(handle_.get());
}

std::int64_t Database::changes() const {
  return sqlite3_changes64(handle_.get());
}

Result<std::int64_t> Database::run_to_end(Statement& statement) {
  // Rows are stepped over and dropped. The count is that of the latest INSERT, UPDATE or DELETE on
  // the connection, so after a SELECT it still tells of an earlier statement.
  for (bool more = true; more;) more = TRY(statement.step());
  return sqlite3_changes64(handle_.get());
}

}  // namespace pelmora::sqlite
