#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/base/result.h"

namespace pelmora::desktop {

/// The notification daemon of a desktop that has a session bus. Create it on the UI thread.
/// Thread-safe.
class BusNotifications final : public QObject {
  Q_OBJECT

 public:
  explicit BusNotifications(QString application);

  static bool is_available();

  /// Blocks until the daemon has answered. `on_click` is called on the UI thread.
  Result<> post(const QString& title, const QString& body, std::function<void()> on_click);

 private Q_SLOTS:
  void action_invoked(uint id);

 private:
  const QString application_;
  std::mutex mutex_;
  struct Clickable {
    uint id;
    std::function<void()> on_click;
  };
  /// Oldest first. A daemon that starts again hands out its ids anew, so they need not rise.
  std::deque<Clickable> clickable_;
};

}  // namespace pelmora::desktop
