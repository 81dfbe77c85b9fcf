#pragma once

#include <functional>
#include <string>

#include "core/base/result.h"

namespace pelmora::notifications {

/// What notifications need of the desktop. Thread-safe.
class NotificationHost {
 public:
  virtual ~NotificationHost() = default;

  /// Whether the main window is visible and has the input focus.
  virtual bool main_window_in_front() const = 0;

  /// Shows two plain texts as a system notification; may block while the system is asked.
  /// `on_click` is called only where the system tells which notification was clicked.
  virtual Result<> post(const std::string& title, const std::string& body,
                        std::function<void()> on_click) = 0;
};

}  // namespace pelmora::notifications
