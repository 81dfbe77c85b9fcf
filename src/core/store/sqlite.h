#pragma once

// SQLite without its implicit conversions: a column is read only as the type that it holds.
//
//   auto transaction = TRY(database.begin(sqlite::Begin::Immediate));
//   TRY(database.execute("update threads set model = ?1 where id = ?2", model, id));
//   auto left = TRY(database.query_one<std::int64_t>("select count(*) from threads"));
//   TRY(transaction.commit());
//
// Parameters and columns are integers of any width, `bool`, `double`, text, `Blob`, and
// `std::optional` of these for NULL. A connection and its statements serve one thread at a time.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pelmora::sqlite {

/// Bytes that are not text.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

/// A prepared statement, for callers that tell the steps' failures apart or read rows one by one.
class Statement {
 public:
  /// Starts over with these values, which must be exactly as many as the statement takes.
  template <class... Values>
  Result<> bind(const Values&... values) {
    auto outcome = restart(sizeof...(Values));
    [[maybe_unused]] int number = 0;
    ((outcome = outcome ? bind_at(++number, values) : outcome), ...);
    return outcome;
  }

  /// Starts over with as many texts as the statement takes, for a list of ids in one query.
  Result<> bind_texts(std::span<const std::string> texts);

  /// Moves to the next row; false after the last.
  Result<bool> step();

  /// Ends the current run, so that a kept statement holds no lock between its uses.
  void reset();

  /// A column of the current row, counted from 0.
  template <class T>
  Result<T> get(int column) const {
    T value{};
    TRY(read(column, value));
    return value;
  }

  /// Reads the current row's first columns into `targets`, in order.
  template <class... Targets>
  Result<> read_row(Targets&... targets) const {
    Result<> outcome;
    int column = 0;
    ((outcome = outcome ? read(column++, targets) : outcome), ...);
    return outcome;
  }

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* handle);

  Result<> restart(int value_count);
  Result<> checked(int code) const;

  Result<> bind_at(int number, std::nullopt_t);
  Result<> bind_at(int number, std::int64_t value);
  Result<> bind_at(int number, double value);
  Result<> bind_at(int number, std::string_view text);
  Result<> bind_at(int number, const Blob& blob);
  template <std::integral T>
  Result<> bind_at(int number, T value) {
    if (!std::in_range<std::int64_t>(+value)) return fail("integer parameter out of range");
    return bind_at(number, static_cast<std::int64_t>(value));
  }
  template <class T>
  Result<> bind_at(int number, const std::optional<T>& value) {
    return value ? bind_at(number, *value) : bind_at(number, std::nullopt);
  }

  bool is_null(int column) const;
  Result<> expect_type(int column, int type) const;
  std::unexpected<Error> refuse(int column, std::string_view reason) const;

  Result<> read(int column, std::int64_t& out) const;
  /// Any integer but 0 is true.
  Result<> read(int column, bool& out) const;
  /// Also takes an integer.
  Result<> read(int column, double& out) const;
  /// Refuses text that is not UTF-8.
  Result<> read(int column, std::string& out) const;
  Result<> read(int column, Blob& out) const;
  template <std::integral T>
  Result<> read(int column, T& out) const {
    const auto wide = TRY(get<std::int64_t>(column));
    if (!std::in_range<T>(wide)) return refuse(column, "integer out of range");
    out = static_cast<T>(wide);
    return {};
  }
  template <class T>
  Result<> read(int column, std::optional<T>& out) const {
    out.reset();
    return is_null(column) ? Result<>() : read(column, out.emplace());
  }

  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> handle_;
};

/// Rolls back unless it was committed. It must not outlive its database.
class [[nodiscard]] Transaction {
 public:
  Transaction(Transaction&& other) noexcept : database_(std::exchange(other.database_, nullptr)) {}
  ~Transaction();

  Result<> commit();

 private:
  friend class Database;
  explicit Transaction(sqlite3* database) : database_(database) {}

  sqlite3* database_;
};

enum class Open { ReadOnly, ReadWrite, Create };
enum class Begin { Deferred, Immediate };

/// One column as itself, several as a tuple.
template <class... Columns>
using Row =
    std::conditional_t<sizeof...(Columns) == 1, std::tuple_element_t<0, std::tuple<Columns...>>,
                       std::tuple<Columns...>>;

class Database {
 public:
  /// `path` is always a file name, never a URI. A locked database is waited for up to
  /// `busy_timeout`.
  static Result<Database> open(const Path& path, Open mode,
                               std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));

  /// `sql` is exactly one statement.
  Result<Statement> prepare(std::string_view sql);
  /// Like `prepare`, once for each text: the statement is kept for the life of the connection.
  /// The caller resets it after each use.
  Result<Statement*> prepare_cached(std::string_view sql);
  /// Whether the last call on this connection failed because another held the database locked
  /// for longer than the busy timeout, rather than because of what it asked.
  bool last_failure_was_locked() const;
  Result<Transaction> begin(Begin mode = Begin::Deferred);

  /// Runs several statements without parameters, such as a schema.
  Result<> execute_script(std::string_view sql);

  /// Runs one statement. For an insert, update or delete, returns the number of rows changed.
  template <class... Values>
  Result<std::int64_t> execute(std::string_view sql, const Values&... values) {
    auto statement = TRY(start(sql, values...));
    return run_to_end(statement);
  }

  /// All rows: `query<std::string, std::int64_t>("select id, age from …")`.
  template <class... Columns, class... Values>
  Result<std::vector<Row<Columns...>>> query(std::string_view sql, const Values&... values) {
    auto statement = TRY(start(sql, values...));
    std::vector<Row<Columns...>> rows;
    for (;;) {
      auto row = TRY(next_row<Columns...>(statement));
      if (!row) return rows;
      rows.push_back(std::move(*row));
    }
  }

  /// The first row, if there is one.
  template <class... Columns, class... Values>
  Result<std::optional<Row<Columns...>>> query_first(std::string_view sql,
                                                     const Values&... values) {
    auto statement = TRY(start(sql, values...));
    return next_row<Columns...>(statement);
  }

  /// The first row of a query that must have one.
  template <class... Columns, class... Values>
  Result<Row<Columns...>> query_one(std::string_view sql, const Values&... values) {
    auto row = TRY(query_first<Columns...>(sql, values...));
    return or_fail(std::move(row), "query returned no rows");
  }

  /// Steps a prepared statement to its next row and reads it; none after the last.
  template <class... Columns>
  static Result<std::optional<Row<Columns...>>> next_row(Statement& statement) {
    const bool has_row = TRY(statement.step());
    if (!has_row) return std::nullopt;
    std::tuple<Columns...> row;
    TRY(std::apply([&](auto&... columns) { return statement.read_row(columns...); }, row));
    if constexpr (sizeof...(Columns) == 1) {
      return std::make_optional(std::get<0>(std::move(row)));
    } else {
      return std::make_optional(std::move(row));
    }
  }

  std::int64_t last_insert_rowid() const;
  /// The rows that the last insert, update or delete changed.
  std::int64_t changes() const;

 private:
  explicit Database(sqlite3* handle);
  Result<std::int64_t> run_to_end(Statement& statement);

  template <class... Values>
  Result<Statement> start(std::string_view sql, const Values&... values) {
    auto statement = TRY(prepare(sql));
    TRY(statement.bind(values...));
    return statement;
  }

  std::unique_ptr<sqlite3, int (*)(sqlite3*)> handle_;
  /// Declared after the handle, so that the statements are finalized first.
  std::map<std::string, Statement, std::less<>> cache_;
};

}  // namespace pelmora::sqlite
