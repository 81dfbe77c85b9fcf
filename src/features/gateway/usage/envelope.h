#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "features/gateway/usage/delta_counter.h"

namespace pelmora::gateway {

/// How a model's answer is framed.
enum class AnswerFormat { EventStream, Json };

struct InputDetails {
  std::optional<std::uint64_t> cached_tokens;

  bool operator==(const InputDetails&) const = default;

  static constexpr auto json =
      record("InputDetails", field("cached_tokens", &InputDetails::cached_tokens));
};

/// The tokens that an answer says it took. A count that it leaves out is unknown, not 0.
struct Usage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<InputDetails> input_tokens_details;

  std::optional<std::uint64_t> cached_tokens() const {
    return input_tokens_details ? input_tokens_details->cached_tokens : std::nullopt;
  }
  bool operator==(const Usage&) const = default;

  static constexpr auto json = record("Usage", field("input_tokens", &Usage::input_tokens),
                                      field("output_tokens", &Usage::output_tokens),
                                      field("input_tokens_details", &Usage::input_tokens_details));
};

/// What is read of a plain answer, or of one event of a stream.
struct Envelope {
  std::optional<std::string> type;
  /// "response.usage", where the last event of a stream has it.
  std::optional<Usage> response_usage;
  /// Where a plain answer has it.
  std::optional<Usage> usage;
  /// False where one of the three is named twice or has a form that the record does not take,
  /// which leaves the usage unknown. The type may still be read.
  bool is_whole = true;
};

/// Reads a JSON object in one pass, without building a tree; values that it passes over are not
/// validated. A member of the wrong form is absent.
std::optional<Envelope> read_usage_envelope(std::string_view text);

/// What `read_usage_envelope` reads of one event, read when it is first asked for, so that the
/// scanners that both want it read the event once.
class EventEnvelope {
 public:
  explicit EventEnvelope(std::string_view data) : data_(data) {}

  const std::optional<Envelope>& get() {
    if (!envelope_) envelope_.emplace(read_usage_envelope(data_));
    return *envelope_;
  }

 private:
  std::string_view data_;
  std::optional<std::optional<Envelope>> envelope_;
};

/// The event's "type" if that is written first, as it nearly always is. This is all that most
/// events cost, however large they are.
std::optional<std::string_view> read_leading_type(std::string_view event);

/// Where the type of an output delta begins, if the event starts with one written compactly or with
/// a blank after the colon, as Python's JSON writer does; 0 for any other start. This is the
/// commonest start of all, compared without a call.
inline std::size_t output_delta_type_at(std::string_view event) {
  constexpr std::string_view kKey = R"({"type":)";
  if (!event.starts_with(kKey)) return 0;
  const std::size_t begin = kKey.size() + (event.substr(kKey.size()).starts_with(' ') ? 2 : 1);
  const std::size_t end = begin + kOutputDelta.size();
  if (event.size() > end && event[begin - 1] == '"' && event[end] == '"' &&
      event.substr(begin).starts_with(kOutputDelta)) {
    return begin;
  }
  return 0;
}

/// The same as `read_leading_type`, asked of every event: an output delta's is read inline.
inline std::optional<std::string_view> leading_type(std::string_view event) {
  if (const std::size_t begin = output_delta_type_at(event)) {
    return event.substr(begin, kOutputDelta.size());
  }
  return read_leading_type(event);
}

}  // namespace pelmora::gateway
