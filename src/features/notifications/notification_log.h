#pragma once

#include <mutex>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/paths.h"

namespace pelmora::notifications {

/// "notifications.log" and its previous generation, which tell support why a notification did or
/// did not appear. Titles and bodies never go into it. Thread-safe.
class NotificationLog {
 public:
  NotificationLog(Path folder, const Clock& clock) : folder_(std::move(folder)), clock_(clock) {}

  /// Adds one line, and copies it to standard error. A file that cannot be written is passed over.
  void append(std::string_view message);

  /// The line with which each run begins.
  void record_start(std::string_view identifier);

 private:
  const Path folder_;
  const Clock& clock_;
  std::mutex mutex_;
};

}  // namespace pelmora::notifications
