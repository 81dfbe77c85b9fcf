/*
 * Turns the steps of one request into start, phase, progress and end events, built from a single
 * set of facts that other code fills in. Start and end events are copies of the facts, since the
 * feed keeps them. Interim events are the facts themselves, with some fields emptied until the
 * event has been sent. The destructor calls end, so ended_ is what keeps the end from being
 * published twice.
 */
#include "features/gateway/events/request_tracker.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace pelmora::gateway {
namespace {

void forget(auto&... facts) {
  ((facts = {}), ...);
}

/// Empties the facts for as long as it lives, and then puts them back: an event that leaves some
/// facts out is written from the facts themselves, without a copy of the rest.
template <class... T>
class [[nodiscard]] SetAside {
 public:
  // Relies on the order of the members: the references are bound first, then the values are moved
  // out and empty ones left behind.
  explicit SetAside(T&... facts) : facts_(facts...), kept_(std::exchange(facts, T{})...) {}
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;
  ~SetAside() {
    std::apply(
        [&](T&... kept) {
          std::apply([&](T&... facts) { ((facts = std::move(kept)), ...); }, facts_);
        },
        kept_);
  }

 private:
  std::tuple<T&...> facts_;
  std::tuple<T...> kept_;
};

void forget_assets(CodexProxyEvent& event) {
  forget(event.images, event.files, event.asset_bytes, event.asset_bytes_after);
}

}  // namespace

RequestTracker::RequestTracker(EventFeed& feed, const Clock& clock, std::string method,
                               std::string path)
    : feed_(feed),
      clock_(clock),
      facts_{.id = feed.next_request_id(), .method = std::move(method), .path = std::move(path)} {}

// The source is marked as ended, so its destructor publishes nothing and leaves the active count
// alone.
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
  // Adds to what publish_interim sets aside, and is restored after it, when this scope closes.
  const SetAside upload(facts_.upload_ms);
  publish_interim(EventKind::Phase, elapsed_ms());
}

void RequestTracker::report_progress(Duration streaming_time) {
  const SetAside assets(facts_.images, facts_.files, facts_.asset_bytes, facts_.asset_bytes_after);
  publish_interim(EventKind::Progress, streaming_time.count());
}

void RequestTracker::end() {
  if (ended_) return;
  // Must come before ended_ is set, or the other overload would return at once and no end event
  // would go out. A phase that was never set compares as less than Receiving, so it counts as
  // unanswered.
  if (!is_answered()) return end(refusals::client_left().error());
  ended_ = true;
  publish_end();
}

void RequestTracker::end(const Refusal& refusal) {
  if (std::exchange(ended_, true)) return;
  // A request refused before begin leaves no event unless the refusal carries an error. With one,
  // the end event goes out without a start event or a duration.
  if (!started_ && !refusal.error) return;

  if (!is_answered()) {
    // Without an answer, what was prepared or sent upstream is not reported, and the bytes out are
    // a known 0, not null.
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
  // Pairs with count_start in begin; uncounted requests must not lower the active count.
  if (started_) {
    facts_.dur_ms = elapsed_ms();
    feed_.count_end();
  }
  feed_.publish(event(EventKind::End));
}

CodexProxyEvent RequestTracker::event(EventKind kind) const {
  CodexProxyEvent now = facts_;
  now.kind = kind;
  now.at_ms = now_ms();
  return now;
}

void RequestTracker::publish_interim(EventKind kind, std::uint64_t dur_ms) {
  CodexProxyEvent& now = facts_;
  const SetAside interim(now.kind, now.at_ms, now.dur_ms, now.method, now.path, now.thread_hash,
                         now.request_kind, now.routing_reason, now.model, now.reasoning_effort,
                         now.status, now.input_tokens, now.cached_tokens, now.request_id,
                         now.upstream_request_id);
  now.kind = kind;
  now.at_ms = now_ms();
  now.dur_ms = dur_ms;
  feed_.publish(now);
}

std::int64_t RequestTracker::now_ms() const {
  // A clock set before 1970 gives 0 rather than a negative time.
  return std::max<std::int64_t>(unix_millis(clock_.now()), 0);
}

}  // namespace pelmora::gateway
