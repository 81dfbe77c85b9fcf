#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/net/headers.h"
#include "features/gateway/events/gate_notices.h"
#include "features/gateway/routing/router.h"

namespace pelmora::gateway {

inline constexpr std::string_view kGateHeader = "x-pelmora-gate";
inline constexpr std::string_view kRequestIdHeader = "x-request-id";

/// The tool's headers without those of its own hop, and with the upstream's key for its token.
/// Only the service gets `client_identity` and what else is meant for it.
net::Headers upstream_headers(const net::Headers& from_tool, const UpstreamChoice& choice,
                              const net::Headers& client_identity);

/// The upstream's headers without those of its own hop.
net::Headers relayed_headers(const net::Headers& from_upstream);

/// The notice that the service has attached to its answer, if any.
std::optional<GateNotice> read_gate_notice(const net::Headers& from_service);

/// The milliseconds that a request spent in the service's gateway, and behind it.
struct ServiceTiming {
  std::uint64_t gw = 0;
  std::optional<std::uint64_t> up;

  bool operator==(const ServiceTiming&) const = default;
};

/// Reads "gw=12;up=340". Both keys must be there, but "up" need not have a number.
std::optional<ServiceTiming> parse_timing_header(std::string_view value);

}  // namespace pelmora::gateway
