#pragma once

#include <optional>
#include <string_view>

#include "core/net/http_client.h"
#include "features/gateway/events/gate_notices.h"
#include "features/gateway/events/request_tracker.h"
#include "features/gateway/usage/delta_counter.h"
#include "features/gateway/usage/outcome_scanner.h"
#include "features/gateway/usage/usage_scanner.h"

namespace pelmora::gateway {

/// Looks at an answer's chunks on their way to the tool: tells the UI how far the model has come
/// and of refusals, and notes the token usage. It ends the request when the answer ends or breaks,
/// or else when it is destroyed.
class StreamWatcher {
 public:
  /// `notices` is null for a relay of the user's, whose refusals are not the service's.
  StreamWatcher(const net::ResponseHead& head, RequestTracker tracker, GateNotices* notices,
                const Clock& clock);

  void watch(std::string_view chunk);
  void finish();
  void break_off(const net::ClientError& error);

 private:
  /// Both scanners take the events of one split: each would otherwise cut the stream again.
  void read_events();
  [[gnu::always_inline]] void take(const net::StreamEvent& event);
  /// An event that is not an output delta. It takes a copy of the event, made only for these, so
  /// that the usual event need not be built in memory for the call.
  [[gnu::noinline]] void take_other(net::StreamEvent event);
  void apply(const OutcomeSignals& signals);
  void note_tokens();
  void report_progress();
  AnswerFormat format() const {
    return is_event_stream_ ? AnswerFormat::EventStream : AnswerFormat::Json;
  }

  RequestTracker tracker_;
  GateNotices* const notices_;
  const Clock& clock_;
  const bool has_gate_header_;
  const bool is_event_stream_;
  net::EventStreamSplitter events_{UsageScanner::kMaxEventSize};
  StreamOutcomeScanner outcome_;
  UsageScanner usage_;
  DeltaCounter deltas_;
  std::optional<SteadyTime> first_chunk_;
  SteadyTime last_report_;
};

}  // namespace pelmora::gateway
