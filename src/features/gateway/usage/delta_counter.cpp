#include "features/gateway/usage/delta_counter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/base/byte_blocks.h"

namespace pelmora::gateway {
namespace {

/// One search for their common ending finds all three.
constexpr std::string_view kEnding = ".delta";
constexpr std::size_t kLongestName = kSummaryDelta.size();

#ifdef PELMORA_BYTE_BLOCKS
/// Gives `note` the end of each ending that begins in the whole blocks of `text`, in order, and
/// returns where the blocks end. A block looks closer only where ".d" begins, which in an event
/// stream is nearly always a name; the search of libc's stops at each ".", of which every name
/// has two.
PELMORA_AVX2 std::size_t find_endings_in_blocks(std::string_view text, auto note) {
  using namespace byte_blocks;
  // The last candidate of a block reads five bytes past it.
  constexpr std::size_t kReach = kEnding.size() - 1;
  std::size_t at = 0;
  for (; at + kSize + kReach <= text.size(); at += kSize) {
    const __m256i start = both(equals(load(text, at), '.'), equals(load(text, at + 1), 'd'));
    // Nearly every ".d" begins a name, so the rest of the ending is compared where one stands,
    // in one word, rather than in four more compares of the block.
    for (std::uint32_t found = bits(start); found != 0; found &= found - 1) {
      const std::size_t begin = at + static_cast<std::size_t>(std::countr_zero(found));
      if (std::memcmp(text.data() + begin + 2, kEnding.data() + 2, kEnding.size() - 2) == 0) {
        note(begin + kEnding.size());
      }
    }
  }
  return at;
}
#endif

}  // namespace

DeltaCounter DeltaCounter::portable() {
  DeltaCounter counter;
  counter.in_blocks_ = false;
  return counter;
}

bool DeltaCounter::in_blocks() const {
#ifdef PELMORA_BYTE_BLOCKS
  return in_blocks_ && byte_blocks::available();
#else
  return false;
#endif
}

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
  std::size_t from = 0;
#ifdef PELMORA_BYTE_BLOCKS
  if (in_blocks_ && byte_blocks::available()) {
    from = find_endings_in_blocks(text,
                                  [&](std::size_t end) { note_name_ending_at(text, end, offset); });
  }
#endif
  // An ending cannot overlap another.
  for (std::size_t at = text.find(kEnding, from); at != std::string_view::npos;
       at = text.find(kEnding, at + kEnding.size())) {
    note_name_ending_at(text, at + kEnding.size(), offset);
  }
}

void DeltaCounter::note_name_ending_at(std::string_view text, std::size_t end, std::size_t offset) {
  if (end <= offset) return;
  const auto kind = delta_kind_at_end(text.substr(0, end));
  if (!kind) return;
  ++count_in_open_line_;
  latest_ = kind;
}

}  // namespace pelmora::gateway
