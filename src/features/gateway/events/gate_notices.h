#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/base/clock.h"
#include "core/ipc/event_sink.h"
#include "features/notifications/notifier.h"

namespace pelmora::gateway {

/// Something about a request that the user should hear of: an account or policy refusal, a model
/// that was replaced, a transport that must be changed.
struct GateNotice {
  std::string code;
  std::optional<std::string> request_id;
  std::optional<std::string> from_model;
  std::optional<std::string> to_model;

  static constexpr auto json =
      record("GateNotice", field("code", &GateNotice::code),
             field("request_id", &GateNotice::request_id).omitted_when_empty(),
             field("from_model", &GateNotice::from_model).omitted_when_empty(),
             field("to_model", &GateNotice::to_model).omitted_when_empty());
};

/// Passes notices on to the UI, and keeps a tool's retries from repeating them. Thread-safe.
class GateNotices {
 public:
  GateNotices(ipc::EventSink& ui, notifications::Notifier& notifier, const Clock& clock)
      : ui_(ui), notifier_(notifier), clock_(clock) {}

  /// Each code once until a request succeeds. A downgrade comes with requests that do succeed, so
  /// that is told every half hour instead.
  void announce(const GateNotice& notice);
  void note_success();

  /// Once until it is forgotten, and with a system notification, since the user is in Codex.
  void announce_refused_websocket();
  bool has_refused_websocket() const { return refused_websocket_; }
  void forget_refused_websocket() { refused_websocket_ = false; }

 private:
  bool admit_gate_notice(const std::string& code);

  ipc::EventSink& ui_;
  notifications::Notifier& notifier_;
  const Clock& clock_;
  std::atomic<bool> refused_websocket_ = false;
  std::mutex mutex_;
  std::set<std::string> announced_;
  std::optional<SteadyTime> last_downgrade_;
};

}  // namespace pelmora::gateway
