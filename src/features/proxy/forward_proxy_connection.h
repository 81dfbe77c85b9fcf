#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/worker_pool.h"
#include "core/net/tcp_server.h"
#include "features/proxy/forward_proxy.h"

namespace pelmora::proxy {

/// What every connection of one service shares.
struct ForwardProxyConnections {
  const ForwardProxyContext& context;
  const SharedTunnelConfig& tunnel;
  std::atomic<std::uint64_t>& tunnel_count;
  /// For the proxy rule, which may read files.
  WorkerPool& blocking;
  std::uint16_t port;
};

/// Serves one connection: the PAC file, a CONNECT (through the tunnel for the ChatGPT site,
/// directly otherwise), or a plain request in absolute form. Closes the connection at the end.
Task<> handle_forward_proxy_connection(net::TcpConnection& connection,
                                       const ForwardProxyConnections& shared);

/// The PAC script that sends the ChatGPT site, and nothing else, through 127.0.0.1:`port`.
std::string forward_proxy_pac_script(std::string_view chatgpt_domain, std::uint16_t port);

/// A CONNECT target's host and port; 443 when the port is missing or no number to 65535.
std::pair<std::string, std::uint16_t> split_connect_authority(std::string_view target);

/// Whether `host` is the ChatGPT site or below it, in any case and with trailing dots.
bool is_chatgpt_tunnel_host(std::string_view host, std::string_view chatgpt_domain);

/// Whether `host` is a DNS name or an IP address, and so safe to dial and to put into a URL.
bool is_valid_connect_host(std::string_view host);

/// The host and port (80 by default) of the first Host line of a request head.
std::optional<std::pair<std::string, std::uint16_t>> forward_proxy_host_from_head(
    std::string_view head);

/// The tunnel's URL for a CONNECT to `host`:`port`; the parts of the query are escaped.
std::string forward_proxy_tunnel_url(std::string_view base, std::string_view device_id,
                                     std::string_view host, std::uint16_t port);

}  // namespace pelmora::proxy
