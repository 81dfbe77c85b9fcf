#pragma once

// Stands before one Codex app-server on a loopback port of its own: admits only the program's own
// pages with the runner's access token in the request target, cleans the request head up for the
// app-server, and then relays the connection's bytes unchanged both ways.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/net/tcp_server.h"

namespace pelmora::remote {

/// The origin under which the desktop serves its own pages.
inline constexpr std::string_view kAdmittedOrigin = "pelmora://localhost";

/// The first Origin header decides; a head without one is refused.
bool is_allowed_origin(std::string_view head);
/// The request target, without its leading slashes, is exactly the token.
bool request_target_matches_token(std::string_view head, std::string_view token);
/// The target becomes "/".
std::string rewrite_request_target(std::string_view head);
/// Every Origin header goes.
std::string strip_origin_headers(std::string_view head);

/// One proxy, on two event loops of its own ("appserver-origin-proxy"). Thread-safe.
class OriginProxy {
 public:
  /// Listens on 127.0.0.1 at a port that the system picks. Relays only to a listener of
  /// `app_server_process` or its descendants.
  static Result<std::unique_ptr<OriginProxy>> start(std::string token,
                                                    std::uint16_t app_server_port,
                                                    std::uint32_t app_server_process);
  /// Calls `stop`.
  ~OriginProxy();

  std::uint16_t port() const { return port_; }
  /// Frees the port and ends every open connection.
  void stop();

 private:
  OriginProxy(std::string token, std::uint16_t app_server_port, std::uint32_t app_server_process);
  Task<> handle(net::TcpConnection& connection);

  const std::string token_;
  const std::uint16_t app_server_port_;
  const std::uint32_t app_server_process_;
  std::uint16_t port_ = 0;
  net::TcpServer server_;
};

}  // namespace pelmora::remote
