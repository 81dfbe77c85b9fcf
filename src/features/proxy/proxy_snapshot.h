#pragma once

#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/net/url.h"
#include "core/platform/environment.h"
#include "features/proxy/preference.h"

namespace pelmora::proxy {

/// The proxy configuration in force at one moment: the preference, the proxy variables of the
/// environment and the user's system settings. A plain value, compared field by field.
struct ProxySnapshot {
  /// For targets whose scheme is not https. The texts are as found: a host and port, or a URL.
  std::string http_proxy;
  std::string https_proxy;
  /// For any scheme, after the scheme's own.
  std::string all_proxy;
  /// Separated by ",".
  std::string no_proxy;
  std::optional<std::string> auto_config_url;
  /// The system's bypass list holds "<local>": hosts without a dot go direct.
  bool bypass_local = false;
  /// The preference or the system's settings could not be read: nothing may be sent.
  bool unavailable = false;
  bool auto_detect = false;
  /// Which of the environment's variables gave a proxy.
  bool env_http = false;
  bool env_https = false;
  bool env_all = false;

  bool operator==(const ProxySnapshot&) const = default;

  /// Whether the system's automatic configuration may apply to some scheme.
  bool auto_proxy_may_apply() const;
  /// Whether `target` must not use any proxy.
  bool bypasses(const net::Url& target) const;
  /// The fixed proxy for `target`, as a URL text; none to go direct.
  std::optional<std::string> fixed_proxy_for(const net::Url& target) const;
  /// Whether `target` must follow the automatic configuration, through the PAC bridge.
  bool needs_auto_proxy(const net::Url& target) const;
  /// Whether every fixed proxy text is a usable proxy URL. The bridge is checked apart.
  bool fixed_proxies_are_usable() const;
};

/// The proxy URL that a proxy text stands for: "http://" is put before a bare host and port.
std::string proxy_url_text(std::string_view text);

/// A proxy URL of a scheme that the clients speak, with a host.
bool is_usable_proxy_url(std::string_view text);

/// Builds the snapshot for `preference`. Never fails: what cannot be read sets `unavailable`,
/// after a line in the log.
ProxySnapshot build_proxy_snapshot(const Result<Preference>& preference,
                                   const platform::Environment& environment);

}  // namespace pelmora::proxy
