#include "features/gateway/events/request_tracker.h"

#include <algorithm>
#include <utility>

namespace pelmora::gateway {
namespace {

void forget(auto&... facts) {
  ((facts = {}), ...);
}

void forget_assets(CodexProxyEvent& event) {
  forget(event.images, event.files, event.asset_bytes, event.asset_bytes_after);
}

}  // namespace

RequestTracker::RequestTracker(EventFeed& feed, const Clock& clock, std::string method,
                               std::string path)
    : feed_(feed),
      clock_(clock),
      facts_{.id = feed.next_request_id(), .method = std::move(method), .path = std::move(path)} {}

RequestTracker::RequestTracker(RequestTracker&& other) noexcept
    : feed_(other.feed_),
      clock_(other.clock_),
      facts_(std::move(other.facts_)),
      started_(other.started_),
      ended_(std::exchange(other.ended_, true)) {}

void RequestTracker::begin() {
  feed_.count_start();
  started_ = clock_.steady_now();
  facts_.phase = Phase::Preparing;
  feed_.publish(event(EventKind::Start));
}

std::uint64_t RequestTracker::elapsed_ms() const {
  return started_ ? (clock_.steady_now() - *started_) / 1ms : 0;
}

void RequestTracker::enter(Phase phase) {
  facts_.phase = phase;
  CodexProxyEvent change = interim_event(EventKind::Phase);
  change.dur_ms = elapsed_ms();
  forget(change.upload_ms);
  feed_.publish(change);
}

void RequestTracker::report_progress(Duration streaming_time) {
  CodexProxyEvent progress = interim_event(EventKind::Progress);
  progress.dur_ms = streaming_time.count();
  forget_assets(progress);
  feed_.publish(progress);
}

void RequestTracker::end() {
  if (ended_) return;
  if (!is_answered()) return end(refusals::client_left().error());
  ended_ = true;
  publish_end();
}

void RequestTracker::end(const Refusal& refusal) {
  if (std::exchange(ended_, true)) return;
  if (!started_ && !refusal.error) return;

  if (!is_answered()) {
    forget(facts_.phase, facts_.bytes_sent, facts_.encoding);
    forget_assets(facts_);
    facts_.bytes_out = 0;
  }
  facts_.status = refusal.status;
  facts_.error = refusal.error;
  facts_.failure = refusal.failure;
  publish_end();
}

void RequestTracker::publish_end() {
  if (started_) {
    facts_.dur_ms = elapsed_ms();
    feed_.count_end();
  }
  feed_.publish(event(EventKind::End));
}

CodexProxyEvent RequestTracker::event(EventKind kind) const {
  CodexProxyEvent now = facts_;
  now.kind = kind;
  now.at_ms = std::max<std::int64_t>(unix_millis(clock_.now()), 0);
  return now;
}

CodexProxyEvent RequestTracker::interim_event(EventKind kind) const {
  CodexProxyEvent now = event(kind);
  forget(now.method, now.path, now.thread_hash, now.request_kind, now.routing_reason, now.model,
         now.reasoning_effort);
  forget(now.status, now.input_tokens, now.cached_tokens, now.request_id, now.upstream_request_id);
  return now;
}

}  // namespace pelmora::gateway
