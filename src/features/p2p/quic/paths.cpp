/*
 * Keeps the set of routes by which one connection can reach its peer and picks the one to send on.
 * Paths enter through the add methods, and arriving datagrams refresh their last-heard time and
 * may confirm them. Selection is worked out afresh from that state on each call, so a newly
 * confirmed path or a dropped one changes the answer without any switching step.
 */
#include "features/p2p/quic/paths.h"

#include <algorithm>

namespace pelmora::p2p::quic {

PathId PathSet::add(PathKind kind, boost::asio::ip::udp::endpoint address, bool confirmed) {
  NetworkPath path{.id = next_id_++, .kind = kind, .address = address, .confirmed = confirmed};
  // A new path counts as just heard, so it gets the full silence period before `drop_silent` may
  // take it, even if nothing ever arrives.
  path.last_heard = PathClock::now();
  // Growing the vector can move its elements, so a pointer from `find` must not be kept across an
  // add or a removal; keep the id instead.
  paths_.push_back(path);
  return path.id;
}

PathId PathSet::add_relay(const EndpointId& peer) {
  const PathId id = add(PathKind::Relay, {}, true);
  find(id)->relay_peer = peer;
  return id;
}

std::optional<PathId> PathSet::add_unvouched(const boost::asio::ip::udp::endpoint& address) {
  const auto waiting = std::ranges::count_if(
      paths_, [](const NetworkPath& path) { return path.unvouched && !path.confirmed; });
  // Only unanswered paths fill the limit: with eight waiting a ninth is turned away, but once one
  // of them is confirmed or removed its place is free again.
  if (static_cast<std::size_t>(waiting) >= kUnvouchedLimit) return std::nullopt;
  const PathId id = add(PathKind::Direct, address, false);
  find(id)->unvouched = true;
  return id;
}

NetworkPath* PathSet::find(PathId id) {
  auto found = std::ranges::find(paths_, id, &NetworkPath::id);
  return found == paths_.end() ? nullptr : &*found;
}

const NetworkPath* PathSet::find(PathId id) const {
  auto found = std::ranges::find(paths_, id, &NetworkPath::id);
  return found == paths_.end() ? nullptr : &*found;
}

NetworkPath* PathSet::find_direct(const boost::asio::ip::udp::endpoint& address) {
  auto found = std::ranges::find_if(paths_, [&](const NetworkPath& path) {
    return path.kind == PathKind::Direct && path.address == address;
  });
  return found == paths_.end() ? nullptr : &*found;
}

NetworkPath* PathSet::find_relay() {
  auto found = std::ranges::find(paths_, PathKind::Relay, &NetworkPath::kind);
  return found == paths_.end() ? nullptr : &*found;
}

void PathSet::remove(PathId id) {
  std::erase_if(paths_, [&](const NetworkPath& path) { return path.id == id; });
}

void PathSet::heard(PathId id, std::size_t bytes, PathClock::time_point now, bool confirms) {
  if (NetworkPath* path = find(id)) {
    path->rx_bytes += bytes;
    path->last_heard = now;
    // Confirmation sticks: a later datagram with `confirms` false leaves it set.
    path->confirmed = path->confirmed || confirms;
  }
}

void PathSet::sent(PathId id, std::size_t bytes) {
  if (NetworkPath* path = find(id)) path->tx_bytes += bytes;
}

std::optional<PathId> PathSet::selected() const {
  const NetworkPath* best = nullptr;
  for (const NetworkPath& path : paths_) {
    if (path.kind != PathKind::Direct || !path.confirmed) continue;
    // On equal times the path added earlier stays chosen, because the comparison is strict.
    if (best == nullptr || path.last_heard > best->last_heard) best = &path;
  }
  if (best != nullptr) return best->id;
  for (const NetworkPath& path : paths_) {
    if (path.kind == PathKind::Relay) return path.id;
  }
  // An unconfirmed direct path is all there is while a dial by address starts; one that only a
  // stranger's packet named is never taken for it.
  for (const NetworkPath& path : paths_) {
    if (!path.unvouched) return path.id;
  }
  return std::nullopt;
}

std::size_t PathSet::drop_silent(PathClock::time_point now, std::chrono::nanoseconds silence) {
  return std::erase_if(paths_, [&](const NetworkPath& path) {
    // Confirmed direct paths go too, while relay paths stay however long they are quiet. A path
    // silent for exactly `silence` is kept.
    return path.kind == PathKind::Direct && now - path.last_heard > silence;
  });
}

ConnectionPathStats PathSet::summary(std::optional<std::chrono::nanoseconds> rtt) const {
  ConnectionPathStats stats;
  bool direct = false;
  bool relay = false;
  const auto chosen = selected();
  for (const NetworkPath& path : paths_) {
    // A candidate is no path until a probe across it is answered.
    if (path.kind == PathKind::Direct && !path.confirmed) continue;
    ++stats.paths_open;
    direct = direct || path.kind == PathKind::Direct;
    relay = relay || path.kind == PathKind::Relay;
    if (chosen && path.id == *chosen) {
      // The path's own probe measurement comes first, then the connection's. If the chosen path is
      // an unconfirmed direct one, the loop has skipped it and no round-trip time is set here.
      if (auto measured = path.rtt ? path.rtt : rtt) stats.rtt_ms = whole_ms(*measured);
    }
    // The totals cover only paths still in the set, so a removed path takes its bytes with it.
    stats.tx_bytes += path.tx_bytes;
    stats.rx_bytes += path.rx_bytes;
  }
  // Direct wins when both kinds are open: a relay and one confirmed direct path give `paths_open`
  // 2 and Direct.
  stats.path = direct  ? ConnectionPathKind::Direct
               : relay ? ConnectionPathKind::Relay
                       : ConnectionPathKind::Unknown;
  return stats;
}

std::string address_text(const boost::asio::ip::udp::endpoint& address) {
  if (!address.address().is_v6()) {
    return socket_address_text(address.address().to_string(), address.port());
  }
  // The address's own text would name the scope's interface, so it is written without its scope.
  boost::asio::ip::address_v6 bare = address.address().to_v6();
  // The scope must be read before the next line clears it.
  const auto scope = static_cast<std::uint32_t>(bare.scope_id());
  bare.scope_id(0);
  return socket_address_text(bare.to_string(), address.port(), scope);
}

}  // namespace pelmora::p2p::quic
