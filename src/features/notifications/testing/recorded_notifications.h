#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "features/notifications/notification_host.h"

namespace pelmora::notifications {

/// A desktop that keeps what it is asked to show. Thread-safe.
class RecordedNotifications final : public NotificationHost {
 public:
  struct Shown {
    std::string title;
    std::string body;
    std::function<void()> click;
  };

  /// Oldest first. Notifications are posted from a thread of their own, so wait for them.
  std::vector<Shown> shown() const;

  bool main_window_in_front() const override { return in_front; }
  Result<> post(const std::string& title, const std::string& body,
                std::function<void()> on_click) override;

  std::atomic<bool> in_front = false;
  std::atomic<bool> refusing = false;

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

}  // namespace pelmora::notifications
