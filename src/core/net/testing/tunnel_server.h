#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/testing/raw_server.h"

namespace pelmora::net {

/// A stand-in for the service's tunnel endpoint, on loopback: a WebSocket server that takes the
/// sub-protocol it is told, says "ready" and then carries the binary messages to and from a local
/// port of the test's choosing, whatever host the tunnel asks for. Thread-safe.
class TunnelServer {
 public:
  struct Options {
    /// Where the tunnelled bytes go.
    std::uint16_t forward_to = 0;
    /// The sub-protocol to accept; a request without it is refused.
    std::string protocol;
    /// False for a server that upgrades but never says "ready".
    bool ready = true;
    /// The "Upgrade" value of its answer, where it is not the usual one.
    std::optional<std::string> upgrade;
  };

  explicit TunnelServer(Options options);

  /// "ws://127.0.0.1:<port>/remote-ws".
  std::string url() const;
  /// The targets of the upgrades, path and query, in order.
  std::vector<std::string> targets() const;
  int connections() const { return server_.connections_opened(); }

 private:
  Task<> serve(RawPeer& peer);

  const Options options_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  RawServer server_;
};

}  // namespace pelmora::net
