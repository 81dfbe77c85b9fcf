#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "core/base/result.h"
#include "core/net/url.h"

namespace pelmora::net {

/// Gives the proxy for one target, or none to connect directly. A failure fails the request, which
/// never goes out directly instead.
///
/// A proxy's scheme is http, https, socks4, socks4a, socks5 or socks5h, and its user name and
/// password are its credentials. The rule is asked for every request and every redirect, on worker
/// threads and perhaps on several at once, so it may read files but must be thread-safe.
using ProxyRule = std::function<Result<std::optional<Url>>(const Url& target)>;

/// The rule's answer where it can be given at once, without reading files or waiting; none sends
/// the question to the rule itself. It runs on the caller's event loop, and on several at once.
using QuickProxyRule = std::function<std::optional<Result<std::optional<Url>>>(const Url& target)>;

/// How this program reaches the network. Features take it from `Backend` and hand it to their
/// clients. The default connects directly, whatever the environment says, and trusts what the
/// system trusts.
struct NetworkAccess {
  ProxyRule proxy_for = {};
  /// A PEM file of certificate authorities to trust besides the system's.
  std::optional<std::filesystem::path> extra_ca_file = {};
  /// Asked before `proxy_for` by the clients that run on an event loop, where it is set.
  QuickProxyRule proxy_for_now = {};

  /// The same trust without any proxy.
  NetworkAccess direct() const { return {.extra_ca_file = extra_ca_file}; }
};

}  // namespace pelmora::net
