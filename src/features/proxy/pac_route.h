#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "core/base/result.h"
#include "core/net/task.h"
#include "core/net/url.h"
#include "features/proxy/system_pac.h"

namespace pelmora::proxy {

/// A connection on the way to a target.
struct Upstream {
  boost::asio::ip::tcp::socket socket;
  /// A plain HTTP proxy without a handshake, which wants the whole URL in the request line.
  bool absolute_form = false;
};

/// Opens the way to `target` over `route`: a TCP connection for a direct route, a SOCKS5
/// handshake, or for a tunnel an HTTP CONNECT. Names go to proxies unresolved. Fails with a
/// short text; the caller moves on to its next route. A proxy URL with a login is refused, unless
/// `send_login` lets an HTTP proxy's tunnel present it, as our own PAC bridge's URL needs.
Task<Result<Upstream>> connect_pac_route(const net::Url& target, const ProxyRoute& route,
                                         bool tunnel, bool send_login = false);

}  // namespace pelmora::proxy
