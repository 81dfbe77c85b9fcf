#pragma once

// The Tessary store: one SQLite database, "tessary/tessary.sqlite" in the data folder, reached
// by every store command through one connection under one lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

/// An id argument: 1 to 512 bytes once white space is cut from both ends, else "<key> 非法". The
/// id is then used exactly as received.
Result<> check_id(std::string_view key, std::string_view id);

/// Whether `path` is `folder` or lies below it, comparing whole components. Both are expected in
/// the same form, such as canonical.
bool path_lies_inside(const Path& path, const Path& folder);

/// Makes the artifacts folder with its missing parents; "无法创建 Tessary 产物目录：" and the cause
/// when it cannot.
Result<> create_artifacts_folder(const Path& folder);

/// Thread-safe: store work runs one call at a time, each holding the lock from before its
/// connection is checked until its work returns.
class TessaryStore {
 public:
  /// `data_folder` holds the folder "tessary". `clock` gives the store's times.
  TessaryStore(Path data_folder, const Clock& clock);

  /// The folder "tessary" in the data folder, which holds the database and what lives beside it.
  Path folder() const;
  Path database_path() const;
  /// The folder "artifacts" beside the database, whether or not it exists.
  Path artifacts_path() const;
  /// Created on demand.
  Result<Path> artifacts_folder() const;

  /// Milliseconds since the Unix epoch, as every time column holds them.
  std::int64_t now_ms() const { return unix_millis(clock_.now()); }
  const Clock& clock() const { return clock_; }

  /// Runs `work` on the connection, opening the database first when no connection is open. A
  /// failed open leaves nothing open, and the next call tries again. Work that throws leaves the
  /// store broken for the life of the process: each later call fails with
  /// "Tessary 数据库锁已损坏".
  template <class Work>
  auto with(Work&& work) -> std::invoke_result_t<Work, StoreDb&> {
    std::lock_guard lock(mutex_);
    if (broken_) return fail("Tessary 数据库锁已损坏");
    if (!db_) {
      auto opened = open();
      if (!opened) return std::unexpected(std::move(opened.error()));
    }
    try {
      return std::forward<Work>(work)(*db_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

 private:
  Result<> open();

  const Path data_folder_;
  const Clock& clock_;
  std::mutex mutex_;
  bool broken_ = false;
  std::optional<StoreDb> db_;
};

}  // namespace pelmora::tessary
