#include "features/p2p/testing/forwarder.h"

#include "features/p2p/quic/traversal_packets.h"

namespace pelmora::p2p::quic {

using boost::asio::ip::udp;

namespace {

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
                               if (error) return;
                               const bool down = from_ == desktop_;
                               if (!down) phone_ = from_;
                               if (look_(down, std::string_view(room_.data(), size))) {
                                 boost::system::error_code ignored;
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
                          if (!is_side_packet(std::string_view(room_.data(), size))) {
                            ++quic_received_;
                          }
                          listen();
                        });
}

}  // namespace pelmora::p2p::quic
