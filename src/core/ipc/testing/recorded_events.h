#pragma once

#include <mutex>
#include <vector>

#include "core/ipc/event_sink.h"

namespace pelmora::ipc {

/// Keeps what a feature emits. Thread-safe.
class RecordedEvents final : public EventSink {
 public:
  /// The payloads emitted under `name` so far, oldest first.
  std::vector<json::Value> payloads(std::string_view name) const;

 private:
  void deliver(Event event) override;

  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace pelmora::ipc
