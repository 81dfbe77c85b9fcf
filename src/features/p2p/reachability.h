#pragma once

// What the application reports about how its node is reached and how each connection travels.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "features/p2p/identity.h"

namespace pelmora::p2p {

enum class ConnectionPathKind { Direct, Relay, Unknown };
constexpr auto json_form(ConnectionPathKind) {
  return json::spellings<ConnectionPathKind>({{ConnectionPathKind::Direct, "direct"},
                                              {ConnectionPathKind::Relay, "relay"},
                                              {ConnectionPathKind::Unknown, "unknown"}});
}

enum class ConnectFailure { LocalBind, NoNetwork, PeerUnresolved, Handshake, Rejected, Dropped };
constexpr auto json_form(ConnectFailure) {
  return json::spellings<ConnectFailure>({{ConnectFailure::LocalBind, "local_bind"},
                                          {ConnectFailure::NoNetwork, "no_network"},
                                          {ConnectFailure::PeerUnresolved, "peer_unresolved"},
                                          {ConnectFailure::Handshake, "handshake"},
                                          {ConnectFailure::Rejected, "rejected"},
                                          {ConnectFailure::Dropped, "dropped"}});
}

/// The node's address as reported to the web UI and the service.
struct PeerEndpointAddr {
  std::string id;
  /// At most 4 relay URLs, sorted.
  std::vector<std::string> relays;
  /// At most 32 socket addresses, sorted as text.
  std::vector<std::string> direct;

  static constexpr auto json =
      json::record("PeerEndpointAddr", json::field("id", &PeerEndpointAddr::id),
                   json::field("relays", &PeerEndpointAddr::relays).omitted_when_empty(),
                   json::field("direct", &PeerEndpointAddr::direct).omitted_when_empty());
};

/// One address that the node can be reached at.
struct TransportAddress {
  enum class Kind { Relay, Ip, Other };
  Kind kind = Kind::Other;
  /// A relay URL or a socket address in its standard text form.
  std::string text;
};

/// Keeps the first 4 relays and the first 32 socket addresses in the set's order, then sorts them.
PeerEndpointAddr peer_endpoint_addr(const EndpointId& id, const std::vector<TransportAddress>& set);

/// The standard text of a socket address: "1.2.3.4:5", "[::1]:5", "[fe80::1%2]:5".
std::string socket_address_text(const std::string& ip, std::uint16_t port, std::uint32_t scope = 0);

/// What the latest network probe found.
struct NetReport {
  bool udp_v4 = false;
  bool udp_v6 = false;
  std::optional<bool> mapping_varies_v4;
  std::optional<bool> mapping_varies_v6;
  std::optional<std::string> global_v6;
  std::optional<std::string> preferred_relay;
  struct Latency {
    std::string relay;
    std::chrono::nanoseconds latency{};
  };
  std::vector<Latency> latency_v4, latency_v6, latency_https;
};

struct NetworkProfile {
  bool udp_v4 = false;
  bool udp_v6 = false;
  std::optional<bool> mapping_varies;
  bool has_global_v6 = false;
  std::optional<std::string> preferred_relay;
  std::optional<std::uint64_t> relay_latency_ms;

  static constexpr auto json =
      json::record("NetworkProfile", json::field("udp_v4", &NetworkProfile::udp_v4),
                   json::field("udp_v6", &NetworkProfile::udp_v6),
                   json::field("mapping_varies", &NetworkProfile::mapping_varies),
                   json::field("has_global_v6", &NetworkProfile::has_global_v6),
                   json::field("preferred_relay", &NetworkProfile::preferred_relay),
                   json::field("relay_latency_ms", &NetworkProfile::relay_latency_ms));
};

/// All false and null without a report.
NetworkProfile network_profile(const std::optional<NetReport>& report);

/// Statistics of one live connection. Callers write these keys into their own records.
struct ConnectionPathStats {
  ConnectionPathKind path = ConnectionPathKind::Unknown;
  std::optional<std::uint64_t> rtt_ms;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t lost_packets = 0;
  std::uint64_t paths_open = 0;

  static constexpr auto json =
      json::record("ConnectionPathStats", json::field("path", &ConnectionPathStats::path),
                   json::field("rttMs", &ConnectionPathStats::rtt_ms),
                   json::field("txBytes", &ConnectionPathStats::tx_bytes),
                   json::field("rxBytes", &ConnectionPathStats::rx_bytes),
                   json::field("lostPackets", &ConnectionPathStats::lost_packets),
                   json::field("pathsOpen", &ConnectionPathStats::paths_open));
};

/// The outcome of one connection attempt, for the link event.
struct ConnectReport {
  bool ok = false;
  ConnectionPathKind path = ConnectionPathKind::Unknown;
  std::optional<std::uint64_t> connect_ms;
  std::optional<std::uint64_t> upgraded_to_direct_ms;
  std::optional<ConnectFailure> failure;
  NetworkProfile profile;

  static constexpr auto json =
      json::record("ConnectReport", json::field("ok", &ConnectReport::ok),
                   json::field("path", &ConnectReport::path),
                   json::field("connect_ms", &ConnectReport::connect_ms),
                   json::field("upgraded_to_direct_ms", &ConnectReport::upgraded_to_direct_ms),
                   json::field("failure", &ConnectReport::failure),
                   json::field("profile", &ConnectReport::profile));
};

/// Whole milliseconds, truncated.
constexpr std::uint64_t whole_ms(std::chrono::nanoseconds duration) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace pelmora::p2p
