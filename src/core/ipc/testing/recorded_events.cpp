#include "core/ipc/testing/recorded_events.h"

namespace pelmora::ipc {

std::vector<json::Value> RecordedEvents::payloads(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  std::vector<json::Value> found;
  for (const Event& event : events_) {
    if (event.name == name) found.push_back(json::parse(event.payload).value());
  }
  return found;
}

std::vector<std::string> RecordedEvents::names() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Event& event : events_) names.emplace_back(event.name.view());
  return names;
}

void RecordedEvents::deliver(Event event) {
  const std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

}  // namespace pelmora::ipc
