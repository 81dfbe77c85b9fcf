#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/base/worker_pool.h"
#include "core/ipc/event_sink.h"
#include "features/notifications/notification_host.h"
#include "features/notifications/notification_log.h"
#include "features/notifications/records.h"

namespace pelmora::notifications {

/// Shows system notifications for the UI and for other features. Thread-safe.
class Notifier {
 public:
  Notifier(NotificationHost& host, NotificationLog& log, ipc::EventSink& events, const Clock& clock)
      : host_(host), log_(log), events_(events), clock_(clock) {}
  /// Waits for a post under way, but drops those still queued: with a daemon that does not answer,
  /// each would hold up the exit.
  ~Notifier() { closing_ = true; }
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  /// Always shows it. Waits for neither the system nor the disk, so an event loop may call it; a
  /// failure only reaches the log.
  void show_system_notification(std::string title, std::string body, NotificationTarget target);

  /// Shows it unless the user is looking at the main window, or has just been told the same.
  void notify_local(NotifyInput input);

  /// The last notification that was clicked, until it is acknowledged.
  std::optional<NotificationActivation> pending_activation() const;
  void acknowledge_activation(const std::string& id);

  /// Blocks until every notification asked for so far has gone to the system or failed.
  void wait_until_posted() { poster_.wait_until_idle(); }

 private:
  /// False when `key` was let through less than `repeat_window` ago.
  bool let_through(const std::string& key, Duration repeat_window);
  void activate(NotificationTarget target);

  NotificationHost& host_;
  NotificationLog& log_;
  ipc::EventSink& events_;
  const Clock& clock_;

  /// When a key was last let through, on both clocks: the steady clock stands still while the
  /// machine sleeps, and the wall clock can be set back.
  struct LetThrough {
    WallTime wall;
    SteadyTime steady;
  };

  mutable std::mutex mutex_;
  std::map<std::string, LetThrough> recent_;
  std::optional<NotificationActivation> activation_;
  std::atomic<bool> closing_ = false;

  /// Last, so that its jobs finish while the rest still exists.
  WorkerPool poster_{1};
};

}  // namespace pelmora::notifications
