/*
 * Moves datagrams between test sockets and answers STUN requests with a mapping the test chooses.
 * Each class starts receiving in its constructor and, after handling a datagram, asks for the
 * next, so one receive is pending at a time and a single buffer is enough. The handlers capture
 * `this`, so an object must stay where it was built.
 */
#include "features/p2p/testing/forwarder.h"

#include <algorithm>
#include <string>

#include "features/p2p/quic/traversal_packets.h"

namespace pelmora::p2p::quic {

using boost::asio::ip::udp;

namespace {

// Port 0 has the system pick a free port, which the socket's local endpoint then tells.
udp::endpoint any_loopback_port() {
  return {boost::asio::ip::address_v4::loopback(), 0};
}

}  // namespace

Forwarder::Forwarder(boost::asio::io_context& context, udp::endpoint desktop, Look look)
    : socket_(context, any_loopback_port()), desktop_(desktop), look_(std::move(look)) {
  forward();
}

void Forwarder::forward() {
  socket_.async_receive_from(boost::asio::buffer(room_), from_,
                             [this](boost::system::error_code error, std::size_t size) {
                               // Destroying the object cancels the receive, which then ends in an
                               // error; returning here leaves members that are gone untouched and
                               // ends the loop.
                               if (error) return;
                               const bool down = from_ == desktop_;
                               // Whoever is not the desktop counts as the phone, and the latest
                               // such sender gets the replies.
                               if (!down) phone_ = from_;
                               if (look_(down, std::string_view(room_.data(), size))) {
                                 boost::system::error_code ignored;
                                 // Sends synchronously, because the next receive writes over the
                                 // same buffer.
                                 socket_.send_to(boost::asio::buffer(room_.data(), size),
                                                 down ? phone_ : desktop_, 0, ignored);
                               }
                               forward();
                             });
}

Stranger::Stranger(boost::asio::io_context& context) : socket_(context, any_loopback_port()) {
  listen();
}

void Stranger::send(std::string_view datagram, const udp::endpoint& to) {
  socket_.send_to(boost::asio::buffer(datagram.data(), datagram.size()), to);
}

void Stranger::listen() {
  socket_.async_receive(boost::asio::buffer(room_),
                        [this](boost::system::error_code error, std::size_t size) {
                          if (error) return;
                          // Side packets are left out of the count.
                          if (!is_side_packet(std::string_view(room_.data(), size))) {
                            ++quic_received_;
                          }
                          listen();
                        });
}

std::string stun_answer(const std::array<std::uint8_t, 12>& transaction,
                        const udp::endpoint& mapped, bool masked) {
  // The cookie and then the transaction id, 16 bytes: an IPv4 address uses only the cookie, an
  // IPv6 address all of it.
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xa4, 0x42};
  std::copy(transaction.begin(), transaction.end(), mask.begin() + 4);
  std::string ip;
  if (mapped.address().is_v4()) {
    for (const auto byte : mapped.address().to_v4().to_bytes())
      ip.push_back(static_cast<char>(byte));
  } else {
    for (const auto byte : mapped.address().to_v6().to_bytes())
      ip.push_back(static_cast<char>(byte));
  }
  // The port is masked with the cookie's upper half: 4433 is 0x1151 and becomes 0x3043.
  const std::uint16_t port = masked ? mapped.port() ^ 0x2112 : mapped.port();
  // The explicit length keeps the zero byte, at which a plain C string would end.
  std::string attribute(masked ? "\x00\x20" : "\x00\x01", 2);
  attribute.push_back(0);
  // Counts the reserved byte, the family, the port and the address: 8 for IPv4, 20 for IPv6.
  attribute.push_back(static_cast<char>(4 + ip.size()));
  attribute.push_back(0);
  attribute.push_back(mapped.address().is_v4() ? 0x01 : 0x02);
  attribute.push_back(static_cast<char>(port >> 8));
  attribute.push_back(static_cast<char>(port & 0xff));
  for (std::size_t i = 0; i < ip.size(); ++i) {
    attribute.push_back(static_cast<char>(ip[i] ^ (masked ? mask[i] : 0)));
  }
  std::string answer("\x01\x01", 2);
  answer.push_back(0);
  // Adds the attribute's own 4-byte header, so 12 or 24; both fit one byte, which is why the upper
  // byte is zero.
  answer.push_back(static_cast<char>(attribute.size()));
  answer += std::string("\x21\x12\xa4\x42", 4);
  answer.append(reinterpret_cast<const char*>(transaction.data()), 12);
  return answer + attribute;
}

StunStandIn::StunStandIn(boost::asio::io_context& context, const udp::endpoint& address,
                         udp::endpoint mapped)
    : socket_(context, address), mapped_(mapped) {
  listen();
}

void StunStandIn::listen() {
  socket_.async_receive_from(
      boost::asio::buffer(room_), from_, [this](boost::system::error_code error, std::size_t size) {
        if (error) return;
        // A STUN header is 20 bytes, with the transaction id in bytes 8 to 19. Nothing else is
        // checked, so any datagram of that length gets an answer.
        if (size >= 20) {
          std::array<std::uint8_t, 12> transaction{};
          std::copy(room_.begin() + 8, room_.begin() + 20, transaction.begin());
          const std::string answer = stun_answer(transaction, mapped_, true);
          boost::system::error_code ignored;
          socket_.send_to(boost::asio::buffer(answer), from_, 0, ignored);
        }
        listen();
      });
}

}  // namespace pelmora::p2p::quic
