#pragma once

// The network paths beneath one connection. QUIC sees a single constant path; this layer decides
// which real path each datagram takes, so a live connection moves between relay and direct
// without QUIC noticing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "features/p2p/reachability.h"

namespace pelmora::p2p::quic {

using PathId = std::uint32_t;
using PathClock = std::chrono::steady_clock;

enum class PathKind { Direct, Relay };

struct NetworkPath {
  PathId id = 0;
  PathKind kind = PathKind::Direct;
  /// The peer's socket address, for a direct path.
  boost::asio::ip::udp::endpoint address;
  /// For a relay path: the id under which the relay knows the peer.
  std::optional<EndpointId> relay_peer;
  /// Probes sent without an answer yet, and when the last one left.
  int unanswered = 0;
  PathClock::time_point probed{};
  /// Set once a probe on it was answered; the path that a connection began on, by its packets.
  bool confirmed = false;
  /// Learnt from a probe or a packet that came from the address, which anyone can send, rather
  /// than from the peer's signed list.
  bool unvouched = false;
  std::optional<std::chrono::nanoseconds> rtt;
  PathClock::time_point last_heard{};
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
};

/// Not thread-safe: it belongs to its connection's loop.
class PathSet {
 public:
  PathId add(PathKind kind, boost::asio::ip::udp::endpoint address, bool confirmed);
  /// The relay vouches for the peer's registration, so its path counts at once.
  PathId add_relay(const EndpointId& peer);
  /// A direct address that only a probe or a packet from it names. At most
  /// `kUnvouchedLimit` such paths wait for an answer at a time; beyond them, none.
  std::optional<PathId> add_unvouched(const boost::asio::ip::udp::endpoint& address);
  static constexpr std::size_t kUnvouchedLimit = 8;
  NetworkPath* find(PathId id);
  const NetworkPath* find(PathId id) const;
  NetworkPath* find_direct(const boost::asio::ip::udp::endpoint& address);
  NetworkPath* find_relay();
  void remove(PathId id);
  const std::vector<NetworkPath>& list() const { return paths_; }

  /// Counts a datagram that arrived over the path, and confirms the path when `confirms`.
  void heard(PathId id, std::size_t bytes, PathClock::time_point now, bool confirms);
  void sent(PathId id, std::size_t bytes);

  /// A confirmed direct path heard from most recently, else the relay, else none.
  std::optional<PathId> selected() const;

  /// Drops direct paths that have been silent for longer than `silence`; returns how many.
  std::size_t drop_silent(PathClock::time_point now, std::chrono::nanoseconds silence);

  /// The summary that status and link events report, over the relay and the confirmed direct
  /// paths. `rtt` is the connection's own measurement, used for the selected path when no probe
  /// measured it.
  ConnectionPathStats summary(std::optional<std::chrono::nanoseconds> rtt) const;

 private:
  std::vector<NetworkPath> paths_;
  PathId next_id_ = 1;
};

/// The text by which a direct address is reported: a scoped IPv6 address carries its scope's
/// number, never the interface's name.
std::string address_text(const boost::asio::ip::udp::endpoint& address);

}  // namespace pelmora::p2p::quic
