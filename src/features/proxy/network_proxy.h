#pragma once

#include <memory>
#include <mutex>

#include "core/net/network_access.h"
#include "core/platform/change_stamp.h"
#include "core/platform/environment.h"
#include "core/platform/files.h"
#include "features/proxy/pac_bridge.h"
#include "features/proxy/preference.h"
#include "features/proxy/proxy_snapshot.h"
#include "features/proxy/system_proxy.h"

namespace pelmora::proxy {

/// How our own traffic reaches the network, decided for every request from the user's preference
/// and the proxy settings of the moment. A configuration that cannot be served fails the request;
/// it never goes direct instead. Thread-safe.
///
/// The settings are read again whenever the stamps of the preference file or of the system's
/// settings have moved since the last read (or moved too recently to vouch for them), so that a
/// changed setting counts from the next request on; otherwise the last snapshot stands. Once a
/// stamp has held, the system's notices of changes on the file's way (`PathWatch`) vouch for it
/// where they can, until they report anything: the file is not looked at for every request.
class NetworkProxy {
 public:
  NetworkProxy(const PreferenceStore& preference, platform::Environment environment);

  ProxySnapshot snapshot() const;

  /// Whether clients may use `snapshot`. Starts the PAC bridge when the snapshot needs it.
  bool is_servable(const ProxySnapshot& snapshot);

  /// The proxy for `target` under the settings of the moment; none to go direct.
  Result<std::optional<net::Url>> proxy_for(const net::Url& target);
  /// The same answer without reading any settings, when the last snapshot still holds and no
  /// automatic configuration may apply; none otherwise. Takes only a look at the stamps.
  std::optional<Result<std::optional<net::Url>>> proxy_for_now(const net::Url& target);

  /// What kind of proxy the user's system settings use. Reads only.
  SystemProxyInfo system_proxy_info() const { return inspect_system_proxy_ownership(environment_); }

  /// For the clients of every feature. It refers to this object, which must outlive them.
  net::ProxyRule rule() {
    return [this](const net::Url& target) { return proxy_for(target); };
  }
  net::QuickProxyRule quick_rule() {
    return [this](const net::Url& target) { return proxy_for_now(target); };
  }

 private:
  /// A snapshot with the stamps that its sources had before they were read.
  struct Stamped {
    std::uint64_t revision = 0;
    platform::ChangeStamp preference;
    /// None when the preference left the system's settings unread.
    std::optional<platform::ChangeStamp> system;
    std::shared_ptr<const ProxySnapshot> snapshot;
    /// Whether the preference's stamp has held since anything was last noticed on its way.
    bool watched = false;
  };

  /// The last snapshot if its sources are still as they were, and have been for a while.
  std::shared_ptr<const ProxySnapshot> settled_snapshot() const;
  Result<std::optional<net::Url>> answer(const ProxySnapshot& current, const net::Url& target);

  const PreferenceStore& preference_;
  const platform::Environment environment_;
  PacBridge bridge_;
  mutable std::mutex cache_mutex_;
  mutable std::optional<Stamped> cache_;
  /// Guarded by `cache_mutex_`, as is the count of its notices.
  mutable std::unique_ptr<platform::PathWatch> watch_;
  mutable std::uint64_t notices_ = 0;
};

}  // namespace pelmora::proxy
