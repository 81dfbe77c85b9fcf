#pragma once

#include "core/net/network_access.h"
#include "core/platform/environment.h"
#include "features/proxy/pac_bridge.h"
#include "features/proxy/preference.h"
#include "features/proxy/proxy_snapshot.h"
#include "features/proxy/system_proxy.h"

namespace pelmora::proxy {

/// How our own traffic reaches the network, decided afresh for every request from the user's
/// preference and the proxy settings of the moment. A configuration that cannot be served fails
/// the request; it never goes direct instead. Thread-safe.
class NetworkProxy {
 public:
  NetworkProxy(const PreferenceStore& preference, platform::Environment environment);

  ProxySnapshot snapshot() const;

  /// Whether clients may use `snapshot`. Starts the PAC bridge when the snapshot needs it.
  bool is_servable(const ProxySnapshot& snapshot);

  /// The proxy for `target` under a fresh snapshot; none to go direct.
  Result<std::optional<net::Url>> proxy_for(const net::Url& target);

  /// What kind of proxy the user's system settings use. Reads only.
  SystemProxyInfo system_proxy_info() const { return inspect_system_proxy_ownership(environment_); }

  /// For the clients of every feature. It refers to this object, which must outlive them.
  net::ProxyRule rule() {
    return [this](const net::Url& target) { return proxy_for(target); };
  }

 private:
  const PreferenceStore& preference_;
  const platform::Environment environment_;
  PacBridge bridge_;
};

}  // namespace pelmora::proxy
