#pragma once

// The store's one connection, through which every statement runs. Each statement is prepared once
// and kept, and each failure is named by the step that it ended:
//
//   TRY(db.execute("写入 Tessary operation 失败：", "insert into …", id, now));
//
// The message is the step, which ends in "失败：", and then the database's own text. Not
// thread-safe: the store's lock serves one caller at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/sqlite.h"

namespace pelmora::tessary {

/// What a single-row read that finds no row reports as its cause.
inline constexpr std::string_view kNoRow = "Query returned no rows";

/// The three steps of a query that reads many rows, where they are told apart.
struct QuerySteps {
  std::string_view prepare;
  std::string_view start;
  std::string_view decode;
};

class StoreDb {
 public:
  explicit StoreDb(sqlite::Database database) : database_(std::move(database)) {}

  sqlite::Database& database() { return database_; }

  /// Runs one statement; for a change, gives the number of rows changed.
  template <class... Values>
  Result<std::int64_t> execute(std::string_view step, std::string_view sql,
                               const Values&... values) {
    auto statement = TRY(start(step, step, sql, values...));
    return prefixed(step, finish(*statement));
  }

  /// The first row, if any.
  template <class... Columns, class... Values>
  Result<std::optional<sqlite::Row<Columns...>>> query_first(std::string_view step,
                                                             std::string_view sql,
                                                             const Values&... values) {
    auto statement = TRY(start(step, step, sql, values...));
    Kept kept{*statement};
    return prefixed(step, next<Columns...>(*statement));
  }

  /// The first row, where none is a failure whose cause is `kNoRow`.
  template <class... Columns, class... Values>
  Result<sqlite::Row<Columns...>> query_one(std::string_view step, std::string_view sql,
                                            const Values&... values) {
    auto row = TRY(query_first<Columns...>(step, sql, values...));
    if (!row) return fail(std::string(step) + std::string(kNoRow));
    return std::move(*row);
  }

  /// Every row.
  template <class... Columns, class... Values>
  Result<std::vector<sqlite::Row<Columns...>>> query(const QuerySteps& steps, std::string_view sql,
                                                     const Values&... values) {
    auto statement = TRY(start(steps.prepare, steps.start, sql, values...));
    Kept kept{*statement};
    std::vector<sqlite::Row<Columns...>> rows;
    for (bool first = true;; first = false) {
      // The first step runs the query; a row whose columns cannot be read is always decoding's.
      if (!TRY(prefixed(first ? steps.start : steps.decode, statement->step()))) return rows;
      rows.push_back(TRY(prefixed(steps.decode, read<Columns...>(*statement))));
    }
  }
  template <class... Columns, class... Values>
  Result<std::vector<sqlite::Row<Columns...>>> query(std::string_view step, std::string_view sql,
                                                     const Values&... values) {
    return query<Columns...>(QuerySteps{step, step, step}, sql, values...);
  }

  /// Several statements without parameters, run as they stand.
  Result<> script(std::string_view step, std::string_view sql) {
    return prefixed(step, database_.execute_script(sql));
  }

  /// "BEGIN IMMEDIATE": the write lock is taken before the first read.
  Result<sqlite::Transaction> begin_immediate(std::string_view step) {
    return prefixed(step, database_.begin(sqlite::Begin::Immediate));
  }

  /// "BEGIN DEFERRED": no lock is taken until a statement needs one.
  Result<sqlite::Transaction> begin_deferred(std::string_view step) {
    return prefixed(step, database_.begin(sqlite::Begin::Deferred));
  }

  /// Commits; on failure the transaction is still open, and rolls back when it is dropped.
  static Result<> commit(std::string_view step, sqlite::Transaction& transaction) {
    return prefixed(step, transaction.commit());
  }

 private:
  /// Resets a kept statement when its use ends, so that it holds no read lock.
  struct Kept {
    sqlite::Statement& statement;
    ~Kept() { statement.reset(); }
  };

  template <class... Values>
  Result<sqlite::Statement*> start(std::string_view prepare_step, std::string_view bind_step,
                                   std::string_view sql, const Values&... values) {
    auto* statement = TRY(prefixed(prepare_step, database_.prepare_cached(sql)));
    if (auto bound = statement->bind(values...); !bound) {
      statement->reset();
      return fail(std::string(bind_step) + bound.error().message);
    }
    return statement;
  }

  Result<std::int64_t> finish(sqlite::Statement& statement);

  /// The columns of the row that the statement stands on.
  template <class... Columns>
  static Result<sqlite::Row<Columns...>> read(sqlite::Statement& statement) {
    std::tuple<Columns...> row;
    TRY(std::apply([&](auto&... columns) { return statement.read_row(columns...); }, row));
    if constexpr (sizeof...(Columns) == 1) {
      return std::get<0>(std::move(row));
    } else {
      return row;
    }
  }

  template <class... Columns>
  static Result<std::optional<sqlite::Row<Columns...>>> next(sqlite::Statement& statement) {
    return sqlite::Database::next_row<Columns...>(statement);
  }

  sqlite::Database database_;
};

}  // namespace pelmora::tessary
