#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "features/gateway/usage/delta_counter.h"
#include "features/gateway/usage/outcome_scanner.h"
#include "features/gateway/usage/usage_scanner.h"

namespace pelmora::gateway {

/// All that the scanners make of one answer.
struct Findings {
  std::optional<Usage> usage;
  OutcomeSignals signals;
  std::uint64_t deltas = 0;
  std::optional<DeltaKind> latest_delta;

  bool operator==(const Findings&) const = default;
};

Findings scan_in_chunks(std::string_view answer, std::size_t chunk_size, AnswerFormat format,
                        int status = 200);

/// The same for an event stream, whose events one splitter gives to both scanners.
Findings scan_split_events(std::string_view answer, std::size_t chunk_size, int status = 200);

/// Splits `answer` into events and counts its delta names twice, in chunks of the sizes that
/// `chunk_sizes` gives in turn, with a splitter of `limit`: once in the splitter's and the
/// counter's own passes, and once in the one walk of both. The first difference after a chunk,
/// in the events' fields, the count or the latest name, or none.
std::optional<std::string> walks_differ(std::string_view answer,
                                        std::span<const std::size_t> chunk_sizes,
                                        std::size_t limit);

}  // namespace pelmora::gateway
