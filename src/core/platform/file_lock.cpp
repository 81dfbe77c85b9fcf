#include "core/platform/file_lock.h"

namespace pelmora::platform {

Result<std::optional<FileLock>> FileLock::try_acquire(const Path& path) {
  return lock(path, /*wait=*/false);
}

Result<FileLock> FileLock::acquire(const Path& path) {
  auto held = TRY(lock(path, /*wait=*/true));
  return std::move(*held);
}

}  // namespace pelmora::platform
