#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace pelmora::ipc {

/// An event's name. Most are literals, which live as long as the program and are kept by
/// reference: an event is sent for every step of every request, and its name would otherwise be
/// copied each time. Any other name is copied.
class EventName {
 public:
  /// Only a constant can be given so, and the address of a constant text is that of a literal or
  /// of a text with static storage.
  consteval EventName(const char* literal) : literal_(literal) {}
  EventName(std::string_view name) : owned_(name) {}
  EventName(const std::string& name) : owned_(name) {}

  std::string_view view() const { return owned_ ? std::string_view(*owned_) : literal_; }
  operator std::string_view() const { return view(); }
  friend bool operator==(const EventName& name, std::string_view other) {
    return name.view() == other;
  }

 private:
  std::string_view literal_;
  /// None for a literal, so that one is made at compile time.
  std::optional<std::string> owned_;
};

struct Event {
  EventName name;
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
  void emit(EventName name, const T& payload = {}) {
    deliver({std::move(name), json::to_text(payload), std::nullopt});
  }

  template <json::Writable T = json::Value>
  void emit_to(std::string_view window, EventName name, const T& payload = {}) {
    deliver({std::move(name), json::to_text(payload), std::string(window)});
  }

  /// Passes on, as it stands, an event that another sink was given.
  void forward(Event event) { deliver(std::move(event)); }

 private:
  virtual void deliver(Event event) = 0;
};

}  // namespace pelmora::ipc
