#pragma once

#include <cstdint>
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

/// The identity of a lock file that no process holds a lock of this kind on (Qt's lock files take
/// the same on Unix), whatever the file says; none when it is missing, held or unreadable. On
/// Windows, where such a file is kept open without sharing by its holder, always none.
std::optional<std::uint64_t> unheld_lock_file(const Path& path);

/// Removes the lock file when it is still the unheld one of that identity, holding its lock
/// meanwhile, so that a file that another process has made in its place since is left alone.
bool remove_unheld_lock_file(const Path& path, std::uint64_t identity);

}  // namespace pelmora::platform
