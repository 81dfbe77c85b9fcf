#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/net/event_stream.h"
#include "features/gateway/usage/envelope.h"
#include "features/gateway/usage/json_value_end.h"

namespace pelmora::gateway {

/// That the answer has succeeded, or that it carries a refusal which the user should hear of.
struct OutcomeSignal {
  /// The refusal; none for the success.
  std::optional<std::string_view> gate_code;

  bool operator==(const OutcomeSignal&) const = default;
};
using OutcomeSignals = std::vector<OutcomeSignal>;

/// Finds out how an answer ends, as it passes by in chunks. Success is signalled once at most, and
/// never after a failure or with a status other than 2xx. An event or a plain answer of more than
/// 256 KiB is passed over. For one thread.
class StreamOutcomeScanner {
 public:
  StreamOutcomeScanner(AnswerFormat format, int status);

  /// Whether an event with what `leading_type` read of it can tell the scanner anything: most
  /// events, the deltas, cannot, and a caller that splits the stream need not hand them over.
  /// Asked of every event, and so inlined.
  static constexpr bool reads(std::optional<std::string_view> type) {
    return !type || is_completion(*type) || may_be_failure(*type);
  }

  /// The signals that the chunk completes, in order.
  OutcomeSignals feed(std::string_view chunk);
  /// The same for one event of an event stream that the caller splits, instead of the chunks, with
  /// what `leading_type` reads of the event's data and the envelope of its data.
  OutcomeSignals take(const net::StreamEvent& event, std::optional<std::string_view> type,
                      EventEnvelope& envelope);
  /// The body has come to its proper end. A plain answer that is not whole JSON is judged now.
  OutcomeSignals finish();

 private:
  static constexpr bool is_completion(std::string_view type) {
    return type == "response.completed" || type == "message_stop";
  }
  static constexpr bool may_be_failure(std::string_view type) {
    return type == "error" || type == "response" || type == "response.failed" ||
           type == "response.incomplete";
  }

  void read_events();
  void judge_whole_answer(std::size_t size);
  void classify_event(std::string_view data, std::optional<std::string_view> type,
                      EventEnvelope& envelope);
  void classify(const json::Value& payload);
  void note_error_member(const json::Value& owner);
  void note_failure(const json::Value& error);
  void note_completion();

  AnswerFormat format_;
  net::EventStreamSplitter events_;
  /// The plain answer so far, judged as soon as it is whole JSON, since the tool may leave then;
  /// none once it is too large.
  std::optional<std::string> body_{std::in_place};
  JsonValueEnd body_end_;
  bool may_succeed_;
  OutcomeSignals signals_;
};

}  // namespace pelmora::gateway
