#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "features/p2p/identity.h"
#include "features/p2p/quic/connection.h"
#include "features/p2p/quic/tls_identity.h"

namespace pelmora::p2p::quic {

struct EndpointConfig {
  NodeSecretKey key;
  /// The one application protocol that both ends must name.
  std::string alpn;
  boost::asio::ip::udp::endpoint bind{boost::asio::ip::address_v4::loopback(), 0};
  /// Off only to show that a peer without a certificate is refused.
  bool present_certificate = true;
};

/// A QUIC endpoint on one UDP socket, known to peers by its Ed25519 key. It accepts connections
/// from any node that proves its key; whom to keep is the caller's decision, which it makes after
/// the handshake and answers with an application close. Lives on one Asio context and is used
/// only there.
class Endpoint {
 public:
  using Accepted = std::function<void(std::shared_ptr<Connection>)>;
  using Dialled = std::function<void(Result<std::shared_ptr<Connection>, CloseInfo>)>;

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
  /// Connects to `peer` at `address`; succeeds only when the answering node holds `peer`'s key.
  void dial(const EndpointId& peer, boost::asio::ip::udp::endpoint address, Dialled done);
  /// Closes every connection and stops receiving.
  void close();

  std::size_t connection_count() const;

 private:
  friend class Connection;
  Endpoint(boost::asio::io_context& context, EndpointConfig config);

  void receive_next();
  void dispatch(std::string_view datagram, const boost::asio::ip::udp::endpoint& from);
  void accept_initial(std::string_view datagram, const boost::asio::ip::udp::endpoint& from);
  void transmit(Connection& connection, const std::uint8_t* data, std::size_t size);
  void add_cid(const ngtcp2_cid& cid, const std::shared_ptr<Connection>& connection);
  void remove_cid(const ngtcp2_cid& cid);
  void forget(Connection& connection);
  void established(const std::shared_ptr<Connection>& connection);

  boost::asio::io_context& context_;
  EndpointConfig config_;
  EndpointId id_;
  std::unique_ptr<TlsIdentity> tls_;
  boost::asio::ip::udp::socket socket_;
  std::array<char, 65536> buffer_{};
  boost::asio::ip::udp::endpoint from_;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> by_cid_;
  Accepted accepted_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelmora::p2p::quic
