#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/base/byte_blocks.h"
#include "core/net/event_stream.h"
#include "features/gateway/usage/delta_counter.h"

namespace pelmora::gateway {

#ifdef PELMORA_BYTE_BLOCKS
namespace answer_events {

/// The lines of the events that the splitter's straight pass takes: each line's end is found in
/// blocks, and the delta names before it in the same blocks, so that the bytes of the usual events
/// are read once. The counter is fed what lies between those events, and counts what they held
/// as they are taken; what it makes of the chunk is the same as if it had been fed whole, since
/// each event taken begins at a line's start and ends one, and no name holds a line end.
class NamesInLines {
 public:
  NamesInLines(DeltaCounter& deltas, const char* chunk) : deltas_(deltas), counted_to_(chunk) {}

  void start() { names_ = 0; }

  /// No name holds the colon of a label, so the names of the line lie after `from`.
  [[gnu::always_inline]] const char* end_of(const char* from, const char* end) {
    // A block compares ".d" at each of its bytes, and reads up to five bytes past itself where a
    // name's ending may stand.
    constexpr std::size_t kReach = kBlock + 5;
    const char* at = from;
    const char* const blocks_end =
        static_cast<std::size_t>(end - from) >= kReach ? end - kReach + 1 : from;
    for (; at < blocks_end; at += kBlock) {
      Block block;
      Block next;
      std::memcpy(&block, at, kBlock);
      std::memcpy(&next, at + 1, kBlock);
      const std::uint32_t starts = bits((block == '.') & (next == 'd'));
      const std::uint32_t ends = bits(block == '\n');
      if (ends == 0) {
        note_endings(from, at, starts);
        continue;
      }
      // An ending that passes the line's end holds it, and does not compare equal; those that
      // begin after it are the next line's.
      note_endings(from, at, starts & ((ends & -ends) - 1));
      return at + std::countr_zero(ends);
    }
    // The chunk's last bytes, where a block would read past it.
    const auto* const line_end = static_cast<const char*>(std::memchr(at, '\n', end - at));
    if (!line_end) return nullptr;
    const std::string_view rest(at, line_end);
    for (std::size_t dot = rest.find(".delta"); dot != std::string_view::npos;
         dot = rest.find(".delta", dot + 6)) {
      note({from, at + dot + 6});
    }
    return line_end;
  }

  void taken(const char* from, const char* end) {
    if (from != counted_to_) deltas_.feed({counted_to_, from});
    deltas_.count_lines(names_, latest_);
    counted_to_ = end;
  }

  /// Feeds the counter the rest of the chunk, which ends at `end`.
  void finish(const char* end) {
    if (end != counted_to_) deltas_.feed({counted_to_, end});
  }

 private:
  /// Vectors of the compiler's, not of a processor's: inlined into the splitter's pass, they
  /// take the instructions that the caller is built for (AVX2 in `read_in_blocks`), where a call
  /// of a function built for them could not be inlined, and would pass the walk's state in memory.
  static constexpr std::size_t kBlock = 32;
  using Block = char __attribute__((vector_size(kBlock)));
  using Bits = bool __attribute__((ext_vector_type(kBlock)));

  /// One bit for each byte that is all ones, the first byte's lowest.
  [[gnu::always_inline]] static std::uint32_t bits(const Block& mask) {
    return __builtin_bit_cast(std::uint32_t, __builtin_convertvector(mask, Bits));
  }

  /// Counts the names whose endings begin at the bits of `starts` in the block at `at`, those
  /// where ".d" stands; the rest of the ending is compared in one word.
  [[gnu::always_inline]] void note_endings(const char* from, const char* at, std::uint32_t starts) {
    for (; starts != 0; starts &= starts - 1) {
      const char* const dot = at + std::countr_zero(starts);
      if (std::memcmp(dot + 2, "elta", 4) == 0) note({from, dot + 6});
    }
  }

  [[gnu::always_inline]] void note(std::string_view before) {
    if (const auto kind = delta_kind_at_end(before)) {
      ++names_;
      latest_ = *kind;
    }
  }

  DeltaCounter& deltas_;
  /// The chunk's bytes that the counter has had, or that it has counted from here.
  const char* counted_to_;
  std::uint64_t names_ = 0;
  DeltaKind latest_ = DeltaKind::Output;
};

template <class Take>
PELMORA_AVX2 void read_in_blocks(net::EventStreamSplitter& events, DeltaCounter& deltas,
                                 std::string_view chunk, Take& take) {
  NamesInLines lines(deltas, chunk.data());
  events.take_each(lines, take);
  lines.finish(chunk.data() + chunk.size());
}

}  // namespace answer_events
#endif

/// Hands each event of `chunk`, which `events` has just been fed, to `take`, and feeds the chunk to
/// `deltas`: the same as
///
///     while (const auto event = events.next()) take(*event);
///     deltas.feed(chunk);
///
/// but where the counter searches in blocks, the usual events' bytes are read once for both.
template <class Take>
void read_answer_events(net::EventStreamSplitter& events, DeltaCounter& deltas,
                        std::string_view chunk, Take&& take) {
#ifdef PELMORA_BYTE_BLOCKS
  if (deltas.in_blocks()) {
    answer_events::read_in_blocks(events, deltas, chunk, take);
    return;
  }
#endif
  while (const auto event = events.next()) take(*event);
  deltas.feed(chunk);
}

}  // namespace pelmora::gateway
