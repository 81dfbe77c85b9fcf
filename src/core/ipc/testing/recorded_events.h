#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/ipc/event_sink.h"

namespace pelmora::ipc {

/// Keeps what a feature emits. Thread-safe.
class RecordedEvents final : public EventSink {
 public:
  /// The payloads emitted under `name` so far, oldest first.
  std::vector<json::Value> payloads(std::string_view name) const;
  /// The names of everything emitted so far, in the order it was emitted.
  std::vector<std::string> names() const;

 private:
  void deliver(Event event) override;

  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace pelmora::ipc
