#include "features/gateway/usage/delta_counter.h"

#include <algorithm>
#include <utility>

namespace pelmora::gateway {
namespace {

constexpr std::string_view kOutputName = "response.output_text.delta";
constexpr std::string_view kReasoningName = "response.reasoning_text.delta";
constexpr std::string_view kSummaryName = "response.reasoning_summary_text.delta";
/// One search for their common ending finds all three.
constexpr std::string_view kEnding = ".delta";
constexpr std::size_t kLongestName = kSummaryName.size();

std::optional<DeltaKind> kind_at_end(std::string_view text) {
  if (text.ends_with(kOutputName)) return DeltaKind::Output;
  if (text.ends_with(kSummaryName) || text.ends_with(kReasoningName)) return DeltaKind::Reasoning;
  return std::nullopt;
}

}  // namespace

void DeltaCounter::feed(std::string_view chunk) {
  if (const std::size_t line_end = chunk.rfind('\n'); line_end != std::string_view::npos) {
    scan(chunk.substr(0, line_end));
    count_ += std::exchange(count_in_open_line_, 0);
    tail_.clear();
    chunk.remove_prefix(line_end + 1);
  }
  scan(chunk);
}

void DeltaCounter::scan(std::string_view piece) {
  // A name that ends early in the piece may have begun before it, so that part is searched
  // together with the tail, and the rest in place.
  const std::string_view head = piece.substr(0, kLongestName);
  const std::size_t seen = tail_.size();
  find_names(tail_.append(head), seen);
  find_names(piece, head.size());

  if (piece.size() > kLongestName) tail_ = piece.substr(piece.size() - kLongestName);
  tail_.erase(0, tail_.size() - std::min(tail_.size(), kLongestName));
}

void DeltaCounter::find_names(std::string_view text, std::size_t offset) {
  std::size_t end = 0;
  while ((end = text.find(kEnding, end)) != std::string_view::npos) {
    end += kEnding.size();
    const auto kind = kind_at_end(text.substr(0, end));
    if (!kind || end <= offset) continue;
    ++count_in_open_line_;
    latest_ = kind;
  }
}

}  // namespace pelmora::gateway
