/*
 * Runs one UDP socket that QUIC, STUN and path probes share, and steers each datagram to the
 * connection it belongs to. Arrivals from the socket or from a relay link meet in dispatch(),
 * which picks a connection by its connection ID and names the path that the bytes came over;
 * outgoing packets return through transmit() on the path then selected. A repeating timer in
 * maintain() probes direct addresses, drops dead ones, refreshes STUN mappings and offers our
 * addresses to peers through the relay. The connection set and the ID map both own connections, so
 * forget() must clear both. Asynchronous handlers check a liveness flag before touching the
 * endpoint.
 */
#include "features/p2p/quic/endpoint.h"

#include <algorithm>

#include <boost/asio/ip/v6_only.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/crypto/random.h"

namespace pelmora::p2p::quic {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::udp;

// Short-header QUIC packets do not carry the length of their connection ID, so dispatch() has to
// assume this one. IDs that peers use to address us must be of this length, or their later packets
// cannot be matched.
constexpr std::size_t kCidLength = 16;
// Handshakes cost the server a TLS session each; strangers cannot make it hold more than this.
constexpr std::size_t kMaxConnections = 256;
// Probes of a path that has not answered yet, and how long it may stay silent.
constexpr auto kTick = 200ms;
// Due times are checked once per kTick, so this works out as every second tick. With kProbeTries
// at 30, an address that never answers is given up after about 12 seconds.
constexpr auto kProbeEvery = 400ms;
constexpr int kProbeTries = 30;
constexpr auto kKeepProbing = 1s;
// Must stay well above kKeepProbing: at one probe a second, about three answers in a row have to
// be missing before a confirmed path counts as silent.
constexpr auto kSilence = 3s;
constexpr auto kCandidatesEvery = 3s;
constexpr auto kStunEvery = 20s;
constexpr auto kStunRetry = 2s;
constexpr auto kRoutesEvery = 1s;

// The size is passed explicitly because an ID may contain zero bytes. IDs of different lengths
// therefore give different keys, even when one begins with the other.
std::string cid_key(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The length must not exceed the 20 bytes that ngtcp2_cid has room for; the copy does not check
// it.
ngtcp2_cid random_cid(std::size_t length) {
  ngtcp2_cid cid{};
  const std::string bytes = crypto::random_bytes(length);
  std::copy(bytes.begin(), bytes.end(), cid.data);
  cid.datalen = length;
  return cid;
}

Nonce random_nonce() {
  Nonce nonce;
  const std::string bytes = crypto::random_bytes(nonce.size());
  std::copy(bytes.begin(), bytes.end(), nonce.begin());
  return nonce;
}

// Wall-clock time, since the value goes to another machine, where the reading of a steady clock
// would mean nothing.
std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

/// A v4 address in v6 clothing, as a dual-stack socket reports it, made plain.
udp::endpoint plain(const udp::endpoint& address) {
  // The mapped and the plain form of one address compare unequal. Without this step a path stored
  // in plain form would not match the datagrams that arrive over it.
  if (address.address().is_v6() && address.address().to_v6().is_v4_mapped()) {
    return {boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.address().to_v6()),
            address.port()};
  }
  return address;
}

}  // namespace

// The public ID is read from config_, as the parameter has been moved from by then; config_ must
// therefore be declared before id_.
Endpoint::Endpoint(boost::asio::io_context& context, EndpointConfig config)
    : context_(context),
      config_(std::move(config)),
      id_(config_.key.public_id()),
      socket_(context),
      maintenance_(context) {}

// Each socket step runs only if those before it succeeded, so the first error is the one reported.
// Returning early destroys the half-built endpoint, whose destructor closes whatever was opened.
CoreResult<std::unique_ptr<Endpoint>> Endpoint::open(boost::asio::io_context& context,
                                                     EndpointConfig config) {
  std::unique_ptr<Endpoint> endpoint(new Endpoint(context, std::move(config)));
  endpoint->tls_ =
      TRY(TlsIdentity::make(endpoint->config_.key, endpoint->config_.present_certificate));
  boost::system::error_code error;
  endpoint->socket_.open(endpoint->config_.bind.protocol(), error);
  // Bound to every IPv6 address, the socket takes IPv4 too, so that one node speaks both.
  if (!error && endpoint->config_.bind.address().is_v6() &&
      endpoint->config_.bind.address().is_unspecified()) {
    // Has to happen between open and bind: the option cannot be changed once the socket is bound.
    endpoint->socket_.set_option(boost::asio::ip::v6_only(false), error);
  }
  if (!error) endpoint->socket_.bind(endpoint->config_.bind, error);
  endpoint->socket_v6_ = endpoint->config_.bind.address().is_v6();
  // The draining loop in receive_next() relies on this: a receive with nothing waiting must return
  // an error at once instead of stalling the whole context.
  if (!error) endpoint->socket_.non_blocking(true, error);
  if (error) return core_fail("绑定 UDP 端口失败", error.message());
  // Bursts at full speed overflow the default buffers; the system caps what we ask for.
  endpoint->socket_.set_option(boost::asio::socket_base::receive_buffer_size(4 << 20), error);
  // The outcome of both buffer options is ignored; a smaller buffer only means more datagrams lost
  // in bursts.
  endpoint->socket_.set_option(boost::asio::socket_base::send_buffer_size(4 << 20), error);
  // The object stays where it is when the unique_ptr is returned, so the relay callbacks can hold
  // a plain pointer to it.
  Endpoint* self = endpoint.get();
  for (const relay::RelayConfig& relay_config : endpoint->config_.relays) {
    auto link = std::make_unique<relay::RelayLink>(
        context, endpoint->config_.key, relay_config,
        [self](const EndpointId& from, std::string_view datagram) {
          self->dispatch(datagram, {.relayed = from});
        });
    link->start();
    endpoint->relays_.push_back(std::move(link));
  }
  for (const udp::endpoint& server : endpoint->config_.stun) {
    endpoint->stun_.push_back({.address = server});
  }
  endpoint->receive_next();
  // The first round runs right here and then re-arms itself. The STUN servers must already be
  // listed, so that this round can ask them.
  endpoint->maintain();
  return endpoint;
}

Endpoint::~Endpoint() {
  // close() cancels the pending operations, but their handlers still run later, with an error. The
  // flag tells them that the endpoint is gone.
  close();
  *alive_ = false;
}

udp::endpoint Endpoint::local_endpoint() const {
  // On failure the result is a default endpoint with an unspecified address, which candidates()
  // leaves out.
  boost::system::error_code error;
  return socket_.local_endpoint(error);
}

std::size_t Endpoint::connection_count() const {
  return connections_.size();
}

bool Endpoint::relay_registered() const {
  return registered_relay() != nullptr;
}

// The first registered link in configuration order wins, and null means that none is registered.
// The answer can change as links come and go, so callers ask again for each use.
relay::RelayLink* Endpoint::registered_relay() const {
  for (const auto& link : relays_) {
    if (link->registered()) return link.get();
  }
  return nullptr;
}

void Endpoint::close() {
  if (closed_) return;
  // Set before the connections are closed, so that failures reported while they shut down no
  // longer reach the handler in incoming_failed().
  closed_ = true;
  // Works on a copy, because forget() erases from connections_ and would upset a loop over the set
  // itself. The socket and the relay links are stopped only afterwards, so whatever a connection
  // sends while closing still has a way out.
  const auto open = connections_;
  for (const auto& connection : open) connection->close(0, "endpoint closed");
  connections_.clear();
  by_cid_.clear();
  for (const auto& link : relays_) link->stop();
  maintenance_.cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void Endpoint::receive_next() {
  // One receive is outstanding at a time, since buffer_ and from_ are shared by them all. The next
  // is started only after the current batch has been dealt with.
  std::weak_ptr<bool> alive = alive_;
  socket_.async_receive_from(
      boost::asio::buffer(buffer_), from_,
      [this, alive](const boost::system::error_code& error, std::size_t size) {
        // The flag is tested before closed_, which is itself a member and may be read only while
        // the endpoint exists.
        if (alive.expired() || !*alive.lock() || closed_) return;
        // Takes what else has arrived before anything is sent, so that one answer covers many.
        batching_ = true;
        if (!error) dispatch(std::string_view(buffer_.data(), size), {.direct = plain(from_)});
        // The cap keeps a steady flood from starving timers and other handlers: at most 129
        // datagrams are taken per turn, counting the one that completed the asynchronous receive.
        for (int more = 0; more < 128 && !closed_; ++more) {
          boost::system::error_code again;
          const std::size_t next =
              socket_.receive_from(boost::asio::buffer(buffer_), from_, 0, again);
          if (again) break;
          dispatch(std::string_view(buffer_.data(), next), {.direct = plain(from_)});
        }
        batching_ = false;
        // Batching is switched off and the list taken over before any flush, so that code run by
        // flush() may touch flush_due_ without disturbing this loop.
        const auto due = std::exchange(flush_due_, {});
        for (const auto& connection : due) connection->flush();
        if (!closed_) receive_next();
      });
}

void Endpoint::send_direct(const udp::endpoint& to, std::string_view bytes) {
  // Errors are dropped here. An address that the socket cannot reach, such as an IPv6 one from an
  // IPv4 socket, simply looks like a path that never answers.
  boost::system::error_code ignored;
  udp::endpoint target = to;
  // An IPv6 socket reaches an IPv4 address in its mapped form.
  if (socket_v6_ && to.address().is_v4()) {
    target = {boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, to.address().to_v4()),
              to.port()};
  }
  // A full socket buffer drops the datagram, which QUIC's loss recovery sends again.
  socket_.send_to(boost::asio::buffer(bytes.data(), bytes.size()), target, 0, ignored);
}

// The order of the tests matters: STUN answers and side packets share the port with QUIC and must
// be taken out before ngtcp2 parses the bytes. STUN is looked for only in datagrams that came
// directly, never in relayed ones.
void Endpoint::dispatch(std::string_view datagram, const Source& from) {
  // ngtcp2 asserts that a packet has at least one byte, and anyone may send an empty datagram.
  if (closed_ || datagram.empty()) return;
  if (from.direct && is_stun(datagram)) {
    stun_answer(datagram);
    return;
  }
  if (is_side_packet(datagram)) {
    side_packet(datagram, from);
    return;
  }
  ngtcp2_version_cid header{};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(datagram.data());
  // Any nonzero result drops the datagram. That includes a long header with an unsupported
  // version, which gets no Version Negotiation reply.
  if (ngtcp2_pkt_decode_version_cid(&header, bytes, datagram.size(), kCidLength) != 0) return;
  auto found = by_cid_.find(cid_key(header.dcid, header.dcidlen));
  if (found == by_cid_.end()) {
    accept_initial(datagram, from);
    return;
  }
  // Holds its own reference, because processing the datagram may end the connection and erase the
  // map entry that was found.
  std::shared_ptr<Connection> connection = found->second;
  PathSet& paths = connection->paths();
  // Zero stands for no path at all.
  PathId path_id = 0;
  if (from.direct) {
    NetworkPath* path = paths.find_direct(*from.direct);
    // A new address counts only once a probe across it is answered. Beyond the few that may
    // wait for one, the datagram still goes to QUIC, on no path.
    path_id = path != nullptr ? path->id : paths.add_unvouched(*from.direct).value_or(0);
  } else {
    NetworkPath* path = paths.find_relay();
    if (path == nullptr) {
      // Once the handshake has proved whose connection it is, only that node's datagrams come
      // over the relay; the relay names another sender for those of anyone else.
      if (connection->remote_id_ && *connection->remote_id_ != *from.relayed) return;
      path_id = paths.add_relay(*from.relayed);
    } else if (path->relay_peer != from.relayed) {
      return;  // Another node's datagrams for this connection are not ours to take.
    } else {
      path_id = path->id;
    }
  }
  connection->receive(datagram, path_id);
}

void Endpoint::accept_initial(std::string_view datagram, const Source& from) {
  // connections_ holds dialled connections as well, so they use up part of this limit.
  if (connections_.size() >= kMaxConnections) return;
  ngtcp2_pkt_hd header{};
  // Only a packet that can open a new connection passes. Stray packets for a connection already
  // forgotten end here without a reply.
  if (ngtcp2_accept(&header, reinterpret_cast<const std::uint8_t*>(datagram.data()),
                    datagram.size()) != 0) {
    return;
  }
  auto connection = std::shared_ptr<Connection>(new Connection(*this, false));
  const ngtcp2_cid scid = random_cid(kCidLength);
  if (auto started = connection->start_server(header, scid); !started) {
    log_line(fmt::format("p2p: 接受连接失败: {}", started.error().full_text()));
    return;
  }
  // The client addresses us by the ID it made up until it has seen ours, so both have to lead to
  // this connection.
  add_cid(header.dcid, connection);
  add_cid(scid, connection);
  // forget() erases just the IDs listed in cids_. If this one were left out, its map entry would
  // keep the connection alive after its end.
  connection->cids_.push_back(header.dcid);
  connections_.insert(connection);
  const PathId path = from.direct ? connection->paths().add(PathKind::Direct, *from.direct, false)
                                  : connection->paths().add_relay(*from.relayed);
  connection->receive(datagram, path);
}

// When the dial fails before anything is sent, `done` runs before this method returns; otherwise
// it is stored in the connection for later.
void Endpoint::dial(const EndpointId& peer, std::optional<udp::endpoint> address, Dialled done) {
  auto connection = std::shared_ptr<Connection>(new Connection(*this, true));
  const ngtcp2_cid dcid = random_cid(18);
  const ngtcp2_cid scid = random_cid(kCidLength);
  if (auto started = connection->start_client(peer, dcid, scid); !started) {
    done(std::unexpected(CloseInfo{.reason = started.error().full_text(), .local = true}));
    return;
  }
  if (registered_relay() != nullptr) connection->paths().add_relay(peer);
  if (address) connection->paths().add(PathKind::Direct, *address, false);
  if (connection->paths().list().empty()) {
    done(std::unexpected(
        CloseInfo{.reason = "没有通往对端的路径：中继未注册，也没有地址", .local = true}));
    return;
  }
  // Only scid is registered, as it is the ID that the peer puts on packets to us; dcid addresses
  // the other side.
  add_cid(scid, connection);
  connections_.insert(connection);
  // Stored before the first flush, so that the callback is already in place should that flush end
  // the connection.
  connection->dialled_ = std::move(done);
  connection->flush();
}

void Endpoint::transmit(Connection& connection, const std::uint8_t* data, std::size_t size) {
  const auto selected = connection.paths().selected();
  // With no path selected the packet is dropped, which QUIC treats like any other loss.
  if (!selected) return;
  NetworkPath* path = connection.paths().find(*selected);
  // Bytes are counted before the send, so they count even if the relay has lost its registration
  // and nothing leaves.
  connection.tx_bytes_ += size;
  connection.paths().sent(*selected, size);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (path->kind == PathKind::Direct) {
    send_direct(path->address, bytes);
  } else if (relay::RelayLink* link = registered_relay(); link != nullptr && path->relay_peer) {
    link->send(*path->relay_peer, std::string(bytes));
  }
}

void Endpoint::add_cid(const ngtcp2_cid& cid, const std::shared_ptr<Connection>& connection) {
  by_cid_[cid_key(cid.data, cid.datalen)] = connection;
}

void Endpoint::remove_cid(const ngtcp2_cid& cid) {
  by_cid_.erase(cid_key(cid.data, cid.datalen));
}

// The IDs go first, while connections_ still owns the connection whose list is being walked.
// Erasing it from the set may release the last reference, so a caller that goes on using the
// connection must hold its own.
void Endpoint::forget(Connection& connection) {
  for (const ngtcp2_cid& cid : connection.cids_) remove_cid(cid);
  std::erase_if(connections_, [&](const auto& known) { return known.get() == &connection; });
}

void Endpoint::established(const std::shared_ptr<Connection>& connection) {
  // Makes a repeated call harmless: the handler hears of a connection once.
  if (connection->announced_) return;
  connection->announced_ = true;
  send_candidates(*connection);
  if (accepted_) {
    accepted_(connection);
  } else {
    connection->close(0, "no listener");
  }
}

void Endpoint::incoming_failed(const CloseInfo& info) {
  if (!closed_ && failed_) failed_(info);
}

// Traversal ------------------------------------------------------------------------------------

void Endpoint::side_packet(std::string_view datagram, const Source& from) {
  auto packet = decode_side_packet(datagram);
  if (!packet) return;
  if (const auto* probe = std::get_if<Probe>(&*packet)) {
    // A probe tests a direct address, so one that came over the relay has nowhere to be answered.
    if (!from.direct) return;
    send_direct(*from.direct, encode_probe_answer({probe->nonce, id_}));
    // The probe shows where the peer is reachable from here: try that way back too.
    for (const auto& connection : connections_) {
      // established_ is tested first because remote_id() dereferences an optional that is empty
      // until the peer is known.
      if (!connection->established_ || connection->remote_id() != probe->sender) continue;
      if (connection->paths().find_direct(*from.direct) == nullptr) {
        connection->paths().add_unvouched(*from.direct);
      }
    }
  } else if (const auto* answer = std::get_if<ProbeAnswer>(&*packet)) {
    auto outstanding = probes_.find(answer->nonce);
    if (outstanding == probes_.end() || !from.direct) return;
    auto connection = outstanding->second.connection.lock();
    // Copied before the erase invalidates the iterator. Since the nonce is removed at once, a
    // duplicate answer finds nothing and changes nothing.
    const Outstanding sent = outstanding->second;
    probes_.erase(outstanding);
    if (!connection || connection->remote_id() != answer->sender) return;
    NetworkPath* path = connection->paths().find(sent.path);
    // The path may have been removed since the probe left, and an answer from any address other
    // than the one probed proves nothing about this path.
    if (path == nullptr || path->address != *from.direct) return;
    const auto now = PathClock::now();
    path->confirmed = true;
    path->unanswered = 0;
    // The nonce ties the answer to its own probe. With probes sent at 0 and 400 ms, an answer at
    // 450 ms to the first gives 450 ms, not 50.
    path->rtt = now - sent.sent;
    path->last_heard = now;
  } else if (const auto* offered = std::get_if<Candidates>(&*packet)) {
    for (const auto& connection : connections_) {
      if (!connection->established_ || connection->remote_id() != offered->sender) continue;
      for (const udp::endpoint& address : offered->addresses) {
        // Offered addresses are merely noted here; maintain() probes them on a later tick.
        if (connection->paths().find_direct(address) == nullptr) {
          connection->paths().add(PathKind::Direct, address, false);
        }
      }
    }
  }
}

void Endpoint::probe(const std::shared_ptr<Connection>& connection, NetworkPath& path) {
  const Nonce nonce = random_nonce();
  const auto now = PathClock::now();
  // Recorded before sending, so that the answer can be matched. The entry refers to the connection
  // weakly and does not keep it alive.
  probes_[nonce] = {connection, path.id, now};
  path.probed = now;
  ++path.unanswered;
  send_direct(path.address, encode_probe({nonce, id_}));
}

std::vector<udp::endpoint> Endpoint::candidates() const {
  std::vector<udp::endpoint> out;
  const auto add = [&](const udp::endpoint& address) {
    // A wildcard address tells a peer nothing. The STUN routes below supply the concrete local
    // address in its place.
    if (address.address().is_unspecified()) return;
    if (std::ranges::find(out, address) == out.end()) out.push_back(address);
  };
  const udp::endpoint bound = local_endpoint();
  add(bound);
  for (const StunServer& server : stun_) {
    // The route was found with a throwaway socket whose port is of no use, so its address is
    // joined to our bound port. Bound to port 4433, a route from port 51000 is offered with 4433.
    if (server.local) add(udp::endpoint(server.local->address(), bound.port()));
    if (server.mapped) add(*server.mapped);
  }
  return out;
}

void Endpoint::send_candidates(Connection& connection) {
  relay::RelayLink* link = registered_relay();
  // Leaving early does not update candidates_sent_, so maintain() tries again on its next tick
  // instead of waiting out the full interval.
  if (link == nullptr || !connection.established_ || !connection.remote_id_) return;
  Candidates offer{.sender = id_, .sent_at_ms = wall_ms(), .addresses = candidates()};
  if (offer.addresses.empty()) return;
  link->send(*connection.remote_id_, encode_candidates(offer, config_.key));
  connection.candidates_sent_ = PathClock::now();
}

void Endpoint::ask_stun() {
  stun_asked_ = PathClock::now();
  stun_answered_ = false;
  for (StunServer& server : stun_) {
    // A server that left the last request unanswered no longer vouches for its mapping.
    if (server.transaction) server.mapped.reset();
    // Rebuilt from the mappings that survive. If one of two servers answered last time, its
    // mapping keeps this true and the next round comes after 20 seconds; if neither did, after 2.
    stun_answered_ = stun_answered_ || server.mapped.has_value();
    const StunRequest request = make_stun_request();
    server.transaction = request.transaction;
    server.local = route_towards(server.address);
    send_direct(server.address, request.bytes);
  }
}

std::optional<udp::endpoint> Endpoint::route_towards(const udp::endpoint& server) {
  // Connecting a UDP socket sends nothing; it only asks the system which address it would use.
  udp::socket route(context_);
  boost::system::error_code error;
  // Also opens the socket, for the address family of the server.
  route.connect(server, error);
  if (error) return std::nullopt;
  const udp::endpoint local = route.local_endpoint(error);
  if (error) return std::nullopt;
  return local;
}

bool Endpoint::routes_changed() {
  bool changed = false;
  for (StunServer& server : stun_) {
    const auto now = route_towards(server.address);
    // Ports are left out of the comparison, because each lookup uses a new socket with a new port.
    // A route that vanishes or appears counts as a change.
    const auto address = [](const std::optional<udp::endpoint>& e) {
      return e ? std::optional(e->address()) : std::nullopt;
    };
    changed = changed || address(now) != address(server.local);
  }
  return changed;
}

void Endpoint::stun_answer(std::string_view datagram) {
  for (StunServer& server : stun_) {
    // Answers are matched by transaction ID. Clearing it below marks the request as answered,
    // which lets ask_stun() keep the mapping.
    if (!server.transaction) continue;
    if (auto mapped = read_stun_answer(datagram, *server.transaction)) {
      server.mapped = plain(*mapped);
      server.transaction.reset();
      stun_answered_ = true;
    }
  }
}

void Endpoint::network_changed() {
  // A relay link from the old address may be dead without knowing it.
  for (const auto& link : relays_) link->reconnect();
  // Keeps only the server's address. Dropping the transaction also means that a late answer to a
  // request from the old network is ignored.
  for (StunServer& server : stun_) server = {.address = server.address};
  stun_answered_ = false;
  ask_stun();
  for (const auto& connection : connections_) {
    for (const NetworkPath& path : connection->paths().list()) {
      // list() gives read-only access, so the path is looked up again by its ID to change it.
      if (NetworkPath* direct = connection->paths().find(path.id);
          direct->kind == PathKind::Direct) {
        direct->unanswered = 0;
        // A zero time makes the probe due on the next pass, and the reset count gives the address
        // its full number of tries on the new network.
        direct->probed = {};
      }
    }
    send_candidates(*connection);
  }
}

void Endpoint::maintain() {
  if (closed_) return;
  const auto now = PathClock::now();
  if (!stun_.empty()) {
    // The address that the system routes from moved: a new network, so probe afresh.
    if (now - routes_checked_ >= kRoutesEvery) {
      routes_checked_ = now;
      // Before the first request no local address has been recorded, so every route would look
      // changed.
      if (stun_asked_ != PathClock::time_point{} && routes_changed()) network_changed();
    }
    const auto wait = stun_answered_ ? kStunEvery : kStunRetry;
    if (now - stun_asked_ >= wait) ask_stun();
  }
  // Bounds the map when answers never come. An answer later than this finds no entry and is
  // ignored.
  std::erase_if(probes_, [&](const auto& entry) { return now - entry.second.sent > 10s; });
  // A copy again, since flush() may end a connection and remove it from the set.
  const auto open = connections_;
  for (const auto& connection : open) {
    if (!connection->established_ || connection->closed_) continue;
    PathSet& paths = connection->paths();
    // IDs are collected first and removed after the loop, because removing a path would disturb
    // the list being walked.
    std::vector<PathId> silent, unanswered;
    bool direct = false;
    for (const NetworkPath& entry : paths.list()) {
      NetworkPath& path = *paths.find(entry.id);
      if (path.kind != PathKind::Direct) continue;
      if (path.confirmed) {
        if (now - path.last_heard > kSilence) {
          silent.push_back(path.id);
          continue;
        }
        // Only a confirmed path heard from recently counts. While there is none, our addresses are
        // offered to the peer again every three seconds.
        direct = true;
        if (now - path.probed >= kKeepProbing) probe(connection, path);
      } else if (path.unanswered >= kProbeTries) {
        unanswered.push_back(path.id);
      } else if (now - path.probed >= kProbeEvery) {
        probe(connection, path);
      }
    }
    // The only path of a connection dialled by address stays. A silent path stays too while
    // nothing else counts to fall back on: addresses that wait for a probe's answer do not.
    for (const PathId id : unanswered) {
      // The size is read afresh for each ID, so even when every path is on the list the last one
      // survives.
      if (paths.list().size() > 1) paths.remove(id);
    }
    // Evaluated after the unanswered paths are gone: a relay path or a confirmed path that is not
    // silent will do.
    const bool fallback = std::ranges::any_of(paths.list(), [&](const NetworkPath& path) {
      return path.kind == PathKind::Relay ||
             (path.confirmed && std::ranges::find(silent, path.id) == silent.end());
    });
    for (const PathId id : silent) {
      if (fallback && paths.list().size() > 1) paths.remove(id);
    }
    if (!direct && now - connection->candidates_sent_ >= kCandidatesEvery) {
      send_candidates(*connection);
    }
    connection->flush();
  }
  // Armed at the end, so the period is one tick plus the time that the work took. close() cancels
  // the wait, and the error then ends the cycle.
  maintenance_.expires_after(kTick);
  std::weak_ptr<bool> alive = alive_;
  maintenance_.async_wait([this, alive](const boost::system::error_code& error) {
    if (!error && !alive.expired() && *alive.lock()) maintain();
  });
}

std::vector<TransportAddress> Endpoint::current_addresses() const {
  std::vector<TransportAddress> out;
  for (const auto& link : relays_) {
    if (link->registered()) out.push_back({TransportAddress::Kind::Relay, link->url()});
  }
  for (const udp::endpoint& address : candidates()) {
    out.push_back({TransportAddress::Kind::Ip, address_text(address)});
  }
  return out;
}

std::optional<NetReport> Endpoint::net_report() const {
  // No report means that nothing is configured to measure with. A report with empty fields means
  // that no answer has come yet.
  if (stun_.empty() && relays_.empty()) return std::nullopt;
  NetReport report;
  std::vector<udp::endpoint> mapped_v4, mapped_v6;
  for (const StunServer& server : stun_) {
    if (!server.mapped) continue;
    if (server.address.address().is_v4()) {
      report.udp_v4 = true;
      mapped_v4.push_back(*server.mapped);
    } else {
      report.udp_v6 = true;
      mapped_v6.push_back(*server.mapped);
      // The address that the world sees, when it is a public one (2000::/3).
      const auto address = server.mapped->address();
      // The mask keeps the top three bits: a first byte of 0x2a gives 0x20 and passes, while 0xfd
      // gives 0xe0 and does not. The first match is kept.
      if (!report.global_v6 && address.is_v6() && (address.to_v6().to_bytes()[0] & 0xe0) == 0x20) {
        report.global_v6 = address.to_string();
      }
    }
  }
  // Two servers of a family that see different mappings show that the NAT's mapping varies.
  const auto varies = [](const std::vector<udp::endpoint>& mapped) -> std::optional<bool> {
    // One mapping has nothing to be compared with, so the result stays unknown rather than false.
    // Ports count too: the same address with two different ports is a varying mapping.
    if (mapped.size() < 2) return std::nullopt;
    return std::ranges::any_of(mapped,
                               [&](const auto& address) { return address != mapped.front(); });
  };
  report.mapping_varies_v4 = varies(mapped_v4);
  report.mapping_varies_v6 = varies(mapped_v6);
  if (relay::RelayLink* link = registered_relay()) {
    report.preferred_relay = link->url();
    if (auto latency = link->latency()) report.latency_https.push_back({link->url(), *latency});
  }
  return report;
}

}  // namespace pelmora::p2p::quic
