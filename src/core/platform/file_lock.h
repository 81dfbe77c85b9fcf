#pragma once

#include <optional>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/files.h"

namespace pelmora::platform {

/// An exclusive lock on a file, against other processes and other threads of this one alike. It
/// ends with this object or with the process, so a crash leaves no lock behind.
class FileLock {
 public:
  /// Takes the lock, or returns nothing when someone holds it. A missing file is created,
  /// owner-only, and is never removed: that would let two holders lock two different files.
  static Result<std::optional<FileLock>> try_acquire(const Path& path);
  /// Like `try_acquire`, but waits for as long as it takes. For locks that are held briefly.
  static Result<FileLock> acquire(const Path& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock();

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  static Result<std::optional<FileLock>> lock(const Path& path, bool wait);

  File file_;
};

}  // namespace pelmora::platform
