#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ipc/event_sink.h"
#include "features/gateway/events/event.h"

namespace pelmora::gateway {

/// Counts the requests of one run, sends their events to the UI and keeps the latest. Thread-safe,
/// and never waits.
class EventFeed {
 public:
  explicit EventFeed(ipc::EventSink& ui) : ui_(ui) {}

  std::uint64_t next_request_id() { return ++last_id_; }
  /// A request counts from when its upstream has been chosen.
  void count_start();
  void count_end() { --active_; }
  std::uint64_t requests_total() const { return total_; }
  std::uint32_t requests_active() const { return active_; }

  /// Start and end events are also kept.
  void publish(const CodexProxyEvent& event);

  /// Newest first.
  std::vector<CodexProxyEvent> recent() const;
  /// The error of the last kept request that ended with one.
  std::optional<std::string> latest_failure() const;

 private:
  void keep(const CodexProxyEvent& event);

  ipc::EventSink& ui_;
  std::atomic<std::uint64_t> last_id_ = 0;
  std::atomic<std::uint64_t> total_ = 0;
  std::atomic<std::uint32_t> active_ = 0;
  mutable std::mutex mutex_;
  std::deque<CodexProxyEvent> recent_;
};

}  // namespace pelmora::gateway
