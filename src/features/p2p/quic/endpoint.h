#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "features/p2p/identity.h"
#include "features/p2p/quic/connection.h"
#include "features/p2p/quic/tls_identity.h"
#include "features/p2p/quic/traversal_packets.h"
#include "features/p2p/reachability.h"
#include "features/p2p/relay/relay_link.h"

namespace pelmora::p2p::quic {

struct EndpointConfig {
  NodeSecretKey key;
  /// The one application protocol that both ends must name.
  std::string alpn;
  boost::asio::ip::udp::endpoint bind{boost::asio::ip::address_v4::loopback(), 0};
  /// Off only to show that a peer without a certificate is refused.
  bool present_certificate = true;
  /// Where the node registers, so that peers reach it by id alone.
  std::vector<relay::RelayConfig> relays;
  /// STUN servers, asked over the QUIC socket itself for our public mapping.
  std::vector<boost::asio::ip::udp::endpoint> stun;
};

/// A QUIC endpoint on one UDP socket, known to peers by its Ed25519 key. It accepts connections
/// from any node that proves its key; whom to keep is the caller's decision, which it makes after
/// the handshake and answers with an application close. Lives on one Asio context and is used
/// only there.
class Endpoint {
 public:
  using Accepted = std::function<void(std::shared_ptr<Connection>)>;
  using Dialled = std::function<void(Result<std::shared_ptr<Connection>, CloseInfo>)>;
  using Failed = std::function<void(const CloseInfo&)>;

  static CoreResult<std::unique_ptr<Endpoint>> open(boost::asio::io_context& context,
                                                    EndpointConfig config);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const EndpointId& id() const { return id_; }
  boost::asio::ip::udp::endpoint local_endpoint() const;
  boost::asio::io_context& context() { return context_; }
  const std::string& alpn() const { return config_.alpn; }

  void on_accepted(Accepted accepted) { accepted_ = std::move(accepted); }
  /// An incoming connection ended before its handshake was complete: refused by TLS, closed by
  /// the peer, or timed out. Not called for the connections that `close` ends.
  void on_failed(Failed failed) { failed_ = std::move(failed); }
  /// Connects to `peer`, through the relay when one is registered and at `address` when given;
  /// succeeds only when the answering node holds `peer`'s key. Direct paths that probes confirm
  /// take over from the relay on the same connection.
  void dial(const EndpointId& peer, std::optional<boost::asio::ip::udp::endpoint> address,
            Dialled done);
  /// Closes every connection and stops receiving.
  void close();

  std::size_t connection_count() const;
  bool relay_registered() const;

  /// Where the node can be reached now: its relays and its direct candidates.
  std::vector<TransportAddress> current_addresses() const;
  /// What the last probes found, if any has ended yet.
  std::optional<NetReport> net_report() const;
  /// Forgets the mappings and probes again, as after a change of network. The endpoint calls it
  /// itself when the address that the system routes towards the STUN servers changes.
  void network_changed();

 private:
  friend class Connection;
  Endpoint(boost::asio::io_context& context, EndpointConfig config);

  struct Source {
    std::optional<boost::asio::ip::udp::endpoint> direct;
    std::optional<EndpointId> relayed;
  };
  struct Outstanding {
    std::weak_ptr<Connection> connection;
    PathId path = 0;
    PathClock::time_point sent{};
  };
  struct StunServer {
    boost::asio::ip::udp::endpoint address;
    std::optional<std::array<std::uint8_t, 12>> transaction;
    std::optional<boost::asio::ip::udp::endpoint> mapped;
    std::optional<boost::asio::ip::udp::endpoint> local;
  };

  void receive_next();
  void dispatch(std::string_view datagram, const Source& from);
  void accept_initial(std::string_view datagram, const Source& from);
  void side_packet(std::string_view datagram, const Source& from);
  void stun_answer(std::string_view datagram);
  void maintain();
  void probe(const std::shared_ptr<Connection>& connection, NetworkPath& path);
  void send_candidates(Connection& connection);
  std::vector<boost::asio::ip::udp::endpoint> candidates() const;
  void ask_stun();
  std::optional<boost::asio::ip::udp::endpoint> route_towards(
      const boost::asio::ip::udp::endpoint& server);
  bool routes_changed();
  void send_direct(const boost::asio::ip::udp::endpoint& to, std::string_view bytes);
  relay::RelayLink* registered_relay() const;
  void transmit(Connection& connection, const std::uint8_t* data, std::size_t size);
  void add_cid(const ngtcp2_cid& cid, const std::shared_ptr<Connection>& connection);
  void remove_cid(const ngtcp2_cid& cid);
  void forget(Connection& connection);
  void established(const std::shared_ptr<Connection>& connection);
  void incoming_failed(const CloseInfo& info);

  boost::asio::io_context& context_;
  EndpointConfig config_;
  EndpointId id_;
  std::unique_ptr<TlsIdentity> tls_;
  boost::asio::ip::udp::socket socket_;
  /// An IPv6 socket, which reaches IPv4 addresses in their mapped form.
  bool socket_v6_ = false;
  std::array<char, 65536> buffer_{};
  boost::asio::ip::udp::endpoint from_;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> by_cid_;
  std::set<std::shared_ptr<Connection>> connections_;
  /// While a batch of datagrams is read, the connections that will write once it is done.
  bool batching_ = false;
  std::set<std::shared_ptr<Connection>> flush_due_;
  std::vector<std::unique_ptr<relay::RelayLink>> relays_;
  std::vector<StunServer> stun_;
  PathClock::time_point stun_asked_{};
  PathClock::time_point routes_checked_{};
  bool stun_answered_ = false;
  std::map<Nonce, Outstanding> probes_;
  boost::asio::steady_timer maintenance_;
  Accepted accepted_;
  Failed failed_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelmora::p2p::quic
