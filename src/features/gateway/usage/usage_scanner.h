#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/net/event_stream.h"
#include "features/gateway/usage/envelope.h"
#include "features/gateway/usage/json_value_end.h"

namespace pelmora::gateway {

/// Finds the token usage in an answer that passes by in chunks. It reads the plain answer, or the
/// object that begins an event's data, of up to 64 MiB; what is larger or unreadable has no usage.
/// For one thread.
class UsageScanner {
 public:
  static constexpr std::size_t kMaxJsonSize = 64 * 1024 * 1024;
  /// The most of one event that is held: its object, with room for the names of its data lines
  /// and for its other lines, which do not count against the object's limit.
  static constexpr std::size_t kMaxEventSize = kMaxJsonSize + 1024 * 1024;

  explicit UsageScanner(AnswerFormat format);

  /// Whether an event of this type ends the answer, and may state its usage.
  static constexpr bool ends_answer(std::optional<std::string_view> type) {
    return type == "response.completed" || type == "response.incomplete" ||
           type == "response.failed";
  }
  /// Whether an event with what `leading_type` read of it can tell the scanner anything; see
  /// `StreamOutcomeScanner::reads`. Asked of every event, and so inlined.
  static constexpr bool reads(std::optional<std::string_view> type) {
    return !type || ends_answer(type);
  }

  void feed(std::string_view chunk);
  /// One event of an event stream that the caller splits, with `kMaxEventSize`, instead of the
  /// chunks.
  void take(const net::StreamEvent& event);
  /// The same, with what `leading_type` reads of the event's data and the envelope of its data,
  /// for a caller that has them.
  void take(const net::StreamEvent& event, std::optional<std::string_view> type,
            EventEnvelope& envelope);
  /// No more will come.
  void finish();

  /// The last that the answer has stated.
  const std::optional<Usage>& usage() const { return usage_; }

 private:
  void read_events();
  void collect(std::string_view chunk);

  AnswerFormat format_;
  net::EventStreamSplitter events_;
  /// The plain answer so far, which is read as soon as it is whole, so that a tool that leaves
  /// then has it counted; none once it has been read or it is clear that it will not be.
  std::optional<std::string> body_{std::in_place};
  JsonValueEnd body_end_;
  std::optional<Usage> usage_;
};

}  // namespace pelmora::gateway
