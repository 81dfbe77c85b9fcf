#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace pelmora::ipc {

struct Event {
  std::string name;
  /// Compact JSON text.
  std::string payload;
  /// The label of the one window that gets it; none for all windows.
  std::optional<std::string> window;
};

/// How features tell the UI what happened. Thread-safe, and never waits for the UI, so it may be
/// called from an event loop or under a lock.
class EventSink {
 public:
  virtual ~EventSink() = default;

  template <json::Writable T = json::Value>
  void emit(std::string_view name, const T& payload = {}) {
    deliver({std::string(name), json::to_text(payload), std::nullopt});
  }

  template <json::Writable T = json::Value>
  void emit_to(std::string_view window, std::string_view name, const T& payload = {}) {
    deliver({std::string(name), json::to_text(payload), std::string(window)});
  }

 private:
  virtual void deliver(Event event) = 0;
};

}  // namespace pelmora::ipc
