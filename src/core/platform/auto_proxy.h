#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::platform {

/// Where the automatic proxy configuration comes from: a PAC script's URL, or detection, which
/// the URL takes precedence over.
struct AutoProxySource {
  std::optional<std::string> script_url;
  bool detect = false;
};

/// The configuration's answer for one URL.
struct AutoProxyAnswer {
  /// No proxy at all.
  bool direct = false;
  /// Otherwise the routes in order, separated by ";": "host:port" for an HTTP proxy, a URL with
  /// its scheme for other kinds, "scheme=host:port" for one target scheme only, and "DIRECT".
  std::string proxies;
  /// Hosts that go direct whatever `proxies` says, separated by ";".
  std::optional<std::string> bypass;
};

/// Evaluates the automatic proxy configuration for `url`, whose host is `host`. Blocks while the
/// script is fetched and run. On Windows WinHTTP does both. On Linux the script is fetched
/// directly (http, https or file; detection looks for http://wpad/wpad.dat), and run with the
/// standard helper functions in a process of its own that is killed after a few seconds. Any
/// doubt is a failure: the caller must not go direct instead.
Result<AutoProxyAnswer> find_proxy_for_url(const AutoProxySource& source, std::string_view url,
                                           std::string_view host);

}  // namespace pelmora::platform
