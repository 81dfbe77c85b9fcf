#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "features/gateway/events/event_feed.h"
#include "features/gateway/request/refusal.h"

namespace pelmora::gateway {

/// Gathers what is known of one request, and publishes its events. The request ends exactly once:
/// by `end`, or else when the tracker is destroyed, as it is when the tool hangs up.
class RequestTracker {
 public:
  RequestTracker(EventFeed& feed, const Clock& clock, std::string method, std::string path);
  /// The new tracker takes over the duty to end the request.
  RequestTracker(RequestTracker&& other) noexcept;
  ~RequestTracker() { end(); }

  /// Each step notes here what it has found or measured. Later events carry it.
  CodexProxyEvent& facts() { return facts_; }

  /// The upstream has been chosen: the request counts as active, and its time runs.
  void begin();
  std::uint64_t elapsed_ms() const;

  void enter(Phase phase);
  /// Tells how far the answer has come, `streaming_time` after its first chunk.
  void report_progress(Duration streaming_time);

  /// Ends it with the facts as they stand. If no answer has begun, the tool has left.
  void end();
  void end(const Refusal& refusal);

 private:
  /// The facts so far, as an event.
  CodexProxyEvent event(EventKind kind) const;
  /// Publishes the facts so far as an event of `kind` without what only start and end events
  /// carry, written from the facts in place.
  void publish_interim(EventKind kind, std::uint64_t dur_ms);
  std::int64_t now_ms() const;
  bool is_answered() const { return facts_.phase >= Phase::Receiving; }
  void publish_end();

  EventFeed& feed_;
  const Clock& clock_;
  CodexProxyEvent facts_;
  std::optional<SteadyTime> started_;
  bool ended_ = false;
};

}  // namespace pelmora::gateway
