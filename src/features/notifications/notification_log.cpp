/*
 * Adds time-stamped lines to a file that is renamed once it grows too large, after copying each to
 * the general log.
 */
#include "features/notifications/notification_log.h"

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/store/files.h"

namespace pelmora::notifications {
namespace {

constexpr std::uintmax_t kMaxFileSize = 256 * 1024;

/// The log spells the offset out, and has no fraction on a full second.
std::string time_stamp(WallTime time) {
  // ".000Z" must go first: 08:00:00.000Z becomes 08:00:00+00:00, while 08:00:00.250Z keeps its
  // fraction.
  return replace_all(replace_all(format_rfc3339(time), ".000Z", "Z"), "Z", "+00:00");
}

}  // namespace

void NotificationLog::append(std::string_view message) {
  log("notify", "{}", message);

  std::lock_guard lock(mutex_);
  if (!create_folders(folder_)) return;
  const Path file = folder_ / "notifications.log";
  std::error_code error;
  // For a missing file file_size returns the largest value, so `error` must be checked too.
  if (std::filesystem::file_size(file, error) > kMaxFileSize && !error) {
    std::filesystem::rename(file, folder_ / "notifications.previous.log", error);
  }
  std::ignore = append_to_file(file, fmt::format("{} {}\n", time_stamp(clock_.now()), message));
}

void NotificationLog::record_start(std::string_view identifier) {
  append(fmt::format("初始化: bundle={}, authorization=Unknown", identifier));
}

}  // namespace pelmora::notifications
