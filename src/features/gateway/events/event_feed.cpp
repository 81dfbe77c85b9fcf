#include "features/gateway/events/event_feed.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxRecentEvents = 100;

}  // namespace

void EventFeed::count_start() {
  ++total_;
  ++active_;
}

void EventFeed::publish(const CodexProxyEvent& event) {
  if (event.kind == EventKind::Start || event.kind == EventKind::End) keep(event);
  ui_.emit("codex-proxy-event", event);
}

void EventFeed::keep(const CodexProxyEvent& event) {
  const std::lock_guard lock(mutex_);
  recent_.push_front(event);
  if (recent_.size() > kMaxRecentEvents) recent_.pop_back();
}

std::vector<CodexProxyEvent> EventFeed::recent() const {
  const std::lock_guard lock(mutex_);
  return {recent_.begin(), recent_.end()};
}

std::optional<std::string> EventFeed::latest_failure() const {
  const std::lock_guard lock(mutex_);
  for (const CodexProxyEvent& event : recent_) {
    if (event.error) return event.error;
  }
  return std::nullopt;
}

}  // namespace pelmora::gateway
