/*
 * Condenses raw findings about the node's network into the records that are reported: a capped and
 * sorted address list, and a profile merged from the IPv4, IPv6 and HTTPS results. The functions
 * keep no state, so equal input gives equal output.
 */
#include "features/p2p/reachability.h"

#include <algorithm>

#include <fmt/format.h>

namespace pelmora::p2p {

PeerEndpointAddr peer_endpoint_addr(const EndpointId& id,
                                    const std::vector<TransportAddress>& set) {
  PeerEndpointAddr addr{.id = id.text()};
  for (const TransportAddress& entry : set) {
    // An entry over its kind's limit fails both conditions and is dropped, as is one of kind
    // Other.
    if (entry.kind == TransportAddress::Kind::Relay && addr.relays.size() < 4) {
      addr.relays.push_back(entry.text);
    } else if (entry.kind == TransportAddress::Kind::Ip && addr.direct.size() < 32) {
      addr.direct.push_back(entry.text);
    }
  }
  std::ranges::sort(addr.relays);
  std::ranges::sort(addr.direct);
  return addr;
}

std::string socket_address_text(const std::string& ip, std::uint16_t port, std::uint32_t scope) {
  // A colon marks IPv6, which needs brackets to set the port apart.
  if (ip.find(':') == std::string::npos) return fmt::format("{}:{}", ip, port);
  if (scope != 0) return fmt::format("[{}%{}]:{}", ip, scope, port);
  return fmt::format("[{}]:{}", ip, port);
}

NetworkProfile network_profile(const std::optional<NetReport>& report) {
  if (!report) return {};
  NetworkProfile profile{.udp_v4 = report->udp_v4,
                         .udp_v6 = report->udp_v6,
                         .has_global_v6 = report->global_v6.has_value()};
  const auto& a = report->mapping_varies_v4;
  const auto& b = report->mapping_varies_v6;
  // A family without a result leaves the decision to the other; with neither, the value stays null
  // rather than false.
  if (!a) {
    profile.mapping_varies = b;
  } else if (!b) {
    profile.mapping_varies = a;
  } else {
    profile.mapping_varies = *a || *b;
  }
  if (report->preferred_relay) {
    profile.preferred_relay = report->preferred_relay;
    for (const auto* table : {&report->latency_v4, &report->latency_v6, &report->latency_https}) {
      for (const auto& entry : *table) {
        if (entry.relay != *report->preferred_relay) continue;
        const std::uint64_t ms = whole_ms(entry.latency);
        // The lowest of the three tables wins. If none lists the preferred relay, the latency
        // stays null.
        if (!profile.relay_latency_ms || ms < *profile.relay_latency_ms) {
          profile.relay_latency_ms = ms;
        }
      }
    }
  }
  return profile;
}

}  // namespace pelmora::p2p
