#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/base/time.h"

namespace pelmora::codex {

/// The right to change the files in a Codex home, against other threads and other programs. It is
/// a folder rather than a lock of the system, because scripts take it too. Not re-entrant.
class ConfigLock {
 public:
  static constexpr Duration kPatience = 5s;
  /// The `Error::code` when someone else kept the lock for all of `patience`.
  static constexpr std::errc kBusy = std::errc::device_or_resource_busy;

  /// `who` tells a person who finds the lock what took it. `home` must exist.
  static Result<ConfigLock> acquire(const Path& home, std::string_view who,
                                    Duration patience = kPatience);

  /// Removes the file by which waiters take turns to recover an abandoned lock, when there is no
  /// lock to recover and nobody holds the turn. A waiter only opens it once a lock has stood for
  /// seconds, so none can be about to.
  static void remove_leftovers(const Path& home);

  ConfigLock(ConfigLock&& other) noexcept
      : folder_(std::exchange(other.folder_, {})), owner_(std::move(other.owner_)) {}
  ConfigLock& operator=(ConfigLock&&) = delete;
  ~ConfigLock();

 private:
  ConfigLock(Path folder, std::string owner)
      : folder_(std::move(folder)), owner_(std::move(owner)) {}

  Path folder_;
  std::string owner_;
};

}  // namespace pelmora::codex
