#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::gateway {

enum class DeltaKind { Reasoning, Output };

/// The events that tell a model's progress, which make up nearly every event of an answer.
inline constexpr std::string_view kOutputDelta = "response.output_text.delta";
inline constexpr std::string_view kReasoningDelta = "response.reasoning_text.delta";
inline constexpr std::string_view kSummaryDelta = "response.reasoning_summary_text.delta";

/// The kind of the name that `text` ends with, if it ends with one.
inline std::optional<DeltaKind> delta_kind_at_end(std::string_view text) {
  if (text.ends_with(kOutputDelta)) return DeltaKind::Output;
  if (text.ends_with(kSummaryDelta) || text.ends_with(kReasoningDelta)) return DeltaKind::Reasoning;
  return std::nullopt;
}

/// Follows a model's progress by the names of its delta events, wherever the chunks end. It holds
/// a few bytes only. For one thread.
class DeltaCounter {
 public:
  DeltaCounter() = default;
  /// One that searches without vector compares, as on a processor that lacks them, so that a test
  /// can hold the two to the same answers.
  static DeltaCounter portable();

  void feed(std::string_view chunk);
  /// Counts `names` more, found by the caller in complete lines that it did not feed, of which
  /// the last was of `latest`. Only where all that was fed ends a line, as their text then would
  /// have begun.
  void count_lines(std::uint64_t names, DeltaKind latest) {
    count_ += names;
    if (names != 0) latest_ = latest;
  }
  /// Whether it searches with vector compares.
  bool in_blocks() const;

  /// How often such a name stood in a complete line. An event that is named in its "event:" line
  /// and in its data counts twice: this is a sign of progress, not a number of tokens.
  std::uint64_t count() const { return count_; }
  /// What the last name was of.
  std::optional<DeltaKind> latest() const { return latest_; }

 private:
  void scan(std::string_view piece);
  /// Notes the names that end after `offset`.
  void find_names(std::string_view text, std::size_t offset);
  /// Counts the name that ends at `end` of `text`, if one does and it ends after `offset`.
  void note_name_ending_at(std::string_view text, std::size_t end, std::size_t offset);

  std::uint64_t count_ = 0;
  std::uint64_t count_in_open_line_ = 0;
  std::optional<DeltaKind> latest_;
  /// The last bytes, with which a name may have begun.
  std::string tail_;
  bool in_blocks_ = true;
};

}  // namespace pelmora::gateway
