#pragma once

// Sockets that stand on a link's way in tests: a forwarder between a phone and the desktop, a
// stranger who sends what it likes and counts what comes back, and a STUN server that tells the
// mapping of its choice. All live on the test's context.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace pelmora::p2p::quic {

/// Stands between a phone, which dials it, and the desktop, and passes every datagram on once
/// `look` has seen it and said yes: `down` is towards the phone.
class Forwarder {
 public:
  using Look = std::function<bool(bool down, std::string_view datagram)>;
  Forwarder(boost::asio::io_context& context, boost::asio::ip::udp::endpoint desktop, Look look);
  boost::asio::ip::udp::endpoint address() const { return socket_.local_endpoint(); }

 private:
  void forward();
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint desktop_, from_, phone_;
  std::array<char, 65536> room_{};
  Look look_;
};

/// Counts the datagrams other than side packets that reach a socket of its own.
class Stranger {
 public:
  explicit Stranger(boost::asio::io_context& context);
  void send(std::string_view datagram, const boost::asio::ip::udp::endpoint& to);
  std::size_t quic_received() const { return quic_received_; }

 private:
  void listen();
  boost::asio::ip::udp::socket socket_;
  std::array<char, 2048> room_{};
  std::size_t quic_received_ = 0;
};

/// Answers every STUN binding request as a server that sees the asker at `mapped`.
class StunStandIn {
 public:
  StunStandIn(boost::asio::io_context& context, const boost::asio::ip::udp::endpoint& address,
              boost::asio::ip::udp::endpoint mapped);
  boost::asio::ip::udp::endpoint address() const { return socket_.local_endpoint(); }

 private:
  void listen();
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint from_, mapped_;
  std::array<char, 2048> room_{};
};

/// A STUN success answer for `transaction` with one address attribute: XOR-MAPPED-ADDRESS, masked
/// with the cookie and, for IPv6, the transaction id too; or, unmasked, a plain MAPPED-ADDRESS.
std::string stun_answer(const std::array<std::uint8_t, 12>& transaction,
                        const boost::asio::ip::udp::endpoint& mapped, bool masked);

}  // namespace pelmora::p2p::quic
