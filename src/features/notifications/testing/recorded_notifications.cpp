/*
 * Stands in for the desktop by recording posts in memory; shown() returns a copy, so tests can
 * read while the worker posts.
 */
#include "features/notifications/testing/recorded_notifications.h"

namespace pelmora::notifications {

std::vector<RecordedNotifications::Shown> RecordedNotifications::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

Result<> RecordedNotifications::post(const std::string& title, const std::string& body,
                                     std::function<void()> on_click) {
  // A refused post leaves no record.
  if (refusing) return fail("refused");
  std::lock_guard lock(mutex_);
  shown_.push_back({title, body, std::move(on_click)});
  return {};
}

}  // namespace pelmora::notifications
