#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ipc/event_sink.h"
#include "features/gateway/events/event.h"
#include "features/gateway/log/request_log.h"

namespace pelmora::gateway {

/// Counts the requests of one run, sends their events to the UI and keeps the latest. Thread-safe,
/// and never waits.
class EventFeed {
 public:
  /// Without a `log`, ends of requests are not written down.
  explicit EventFeed(ipc::EventSink& ui, RequestLog* log = nullptr) : ui_(ui), log_(log) {}

  std::uint64_t next_request_id() { return ++last_id_; }
  /// A request counts from when its upstream has been chosen.
  void count_start();
  void count_end() { --active_; }
  std::uint64_t requests_total() const { return total_; }
  std::uint32_t requests_active() const { return active_; }

  /// Start and end events are also kept, and end events logged.
  void publish(const CodexProxyEvent& event);
  /// The same, keeping the event itself rather than a copy.
  void publish(CodexProxyEvent&& event);

  /// Newest first.
  std::vector<CodexProxyEvent> recent() const;
  /// The error of the last kept request that ended with one.
  std::optional<std::string> latest_failure() const;

 private:
  static bool is_kept(const CodexProxyEvent& event) {
    return event.kind == EventKind::Start || event.kind == EventKind::End;
  }
  void log_and_keep(std::shared_ptr<const CodexProxyEvent> event);

  ipc::EventSink& ui_;
  RequestLog* const log_;
  std::atomic<std::uint64_t> last_id_ = 0;
  std::atomic<std::uint64_t> total_ = 0;
  std::atomic<std::uint32_t> active_ = 0;
  mutable std::mutex mutex_;
  /// Shared, so that an event is kept without a copy and still sent after it is kept.
  std::deque<std::shared_ptr<const CodexProxyEvent>> recent_;
};

}  // namespace pelmora::gateway
