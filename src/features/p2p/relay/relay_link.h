#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "features/p2p/identity.h"

namespace pelmora::p2p::relay {

struct RelayConfig {
  /// "wss://host:port/path"
  std::string url;
  /// PEM certificates trusted besides the system's; only the development identity sets them.
  std::string extra_ca_pem;
};

/// The node's registration at one relay: a WebSocket over TLS that carries datagrams to and from
/// peers by id. It reconnects by itself until stopped. Lives on one Asio context and is used only
/// there.
class RelayLink {
 public:
  using Received = std::function<void(const EndpointId& from, std::string_view datagram)>;

  RelayLink(boost::asio::io_context& context, NodeSecretKey key, RelayConfig config,
            Received received);
  ~RelayLink();
  RelayLink(const RelayLink&) = delete;
  RelayLink& operator=(const RelayLink&) = delete;

  void start();
  void stop();
  /// Drops the link and registers afresh, as after a change of network.
  void reconnect();

  const std::string& url() const;
  bool registered() const;
  /// The round trip of the last registration.
  std::optional<std::chrono::nanoseconds> latency() const;
  /// Called when the link registers, and when it is lost.
  void on_state(std::function<void(bool registered)> changed);

  /// Queues a datagram for `peer`. Dropped while unregistered or when the queue is full, as a
  /// network drops it; QUIC sends it again.
  void send(const EndpointId& peer, std::string datagram);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pelmora::p2p::relay
