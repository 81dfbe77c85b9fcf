/*
 * Sends the events of requests to the UI, and keeps a short history of some of them. The two
 * publish overloads pass an event to each other by whether it is kept: phase and progress events
 * are emitted straight away, while start and end events first go through log_and_keep. The mutex
 * guards the history alone; the counters are atomic, and both the log's offer and the UI's emit
 * happen outside the lock.
 */
#include "features/gateway/events/event_feed.h"

#include <utility>

namespace pelmora::gateway {
namespace {

// Counts events, not requests: a request that starts and ends takes two places.
constexpr std::size_t kMaxRecentEvents = 100;

// An absent status stays absent instead of becoming 0.
UsageLogRow usage_log_row(const CodexProxyEvent& end) {
  return {.id = end.id,
          .method = end.method,
          .path = end.path,
          .status = end.status ? std::optional<std::uint16_t>(*end.status) : std::nullopt,
          .bytes_in = end.bytes_in,
          .bytes_sent = end.bytes_sent,
          .bytes_out = end.bytes_out,
          .encoding = end.encoding,
          .images = end.images,
          .files = end.files,
          .asset_bytes = end.asset_bytes,
          .assets_ms = end.assets_ms,
          .gw_ms = end.gw_ms,
          .up_ms = end.up_ms,
          .ready_ms = end.ready_ms,
          .ttfb_ms = end.ttfb_ms,
          .dur_ms = end.dur_ms,
          .upload_ms = end.upload_ms,
          .tokens_out = end.tokens_out,
          .input_tokens = end.input_tokens,
          .cached_tokens = end.cached_tokens,
          .thread_hash = end.thread_hash,
          .request_kind = end.request_kind,
          .routing_reason = end.routing_reason,
          .request_id = end.request_id,
          .upstream_request_id = end.upstream_request_id,
          .error = end.error,
          .failure = end.failure,
          .upstream_id = end.upstream_id,
          .upstream_label = end.upstream_label,
          .model = end.model,
          .reasoning_effort = end.reasoning_effort};
}

}  // namespace

void EventFeed::count_start() {
  ++total_;
  ++active_;
}

void EventFeed::publish(const CodexProxyEvent& event) {
  // The explicit copy is an rvalue and so selects the other overload; passing `event` itself would
  // call this one again without end.
  if (is_kept(event)) return publish(CodexProxyEvent(event));
  ui_.emit("codex-proxy-event", event);
}

void EventFeed::publish(CodexProxyEvent&& event) {
  if (!is_kept(event)) return publish(std::as_const(event));
  auto kept = std::make_shared<const CodexProxyEvent>(std::move(event));
  // Kept before it is sent, so that whoever calls recent() on receiving the event already finds it
  // there.
  log_and_keep(kept);
  ui_.emit("codex-proxy-event", *kept);
}

void EventFeed::log_and_keep(std::shared_ptr<const CodexProxyEvent> event) {
  if (event->kind == EventKind::End && log_) log_->offer(usage_log_row(*event));
  // Declared before the lock, so that the oldest event is destroyed once the lock is given back.
  std::shared_ptr<const CodexProxyEvent> oldest;
  const std::lock_guard lock(mutex_);
  recent_.push_front(std::move(event));
  if (recent_.size() > kMaxRecentEvents) {
    oldest = std::move(recent_.back());
    recent_.pop_back();
  }
}

std::vector<CodexProxyEvent> EventFeed::recent() const {
  const std::lock_guard lock(mutex_);
  std::vector<CodexProxyEvent> events;
  events.reserve(recent_.size());
  for (const auto& event : recent_) events.push_back(*event);
  return events;
}

std::optional<std::string> EventFeed::latest_failure() const {
  const std::lock_guard lock(mutex_);
  // Events without an error are passed over, so a later success does not hide an older failure
  // while that is still in the history.
  for (const auto& event : recent_) {
    if (event->error) return event->error;
  }
  return std::nullopt;
}

}  // namespace pelmora::gateway
