#pragma once

#include <cstddef>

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

}  // namespace pelmora::gateway
