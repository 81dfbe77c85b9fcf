#include "features/proxy/network_proxy.h"

namespace pelmora::proxy {

NetworkProxy::NetworkProxy(const PreferenceStore& preference, platform::Environment environment)
    : preference_(preference),
      environment_(std::move(environment)),
      bridge_([this] { return snapshot(); }) {}

ProxySnapshot NetworkProxy::snapshot() const {
  return build_proxy_snapshot(preference_.read(), environment_);
}

bool NetworkProxy::is_servable(const ProxySnapshot& snapshot) {
  if (snapshot.unavailable) return false;
  if (snapshot.auto_proxy_may_apply() && !bridge_.ensure()) return false;
  return snapshot.fixed_proxies_are_usable();
}

Result<std::optional<net::Url>> NetworkProxy::proxy_for(const net::Url& target) {
  const ProxySnapshot current = snapshot();
  if (!is_servable(current)) return fail("网络代理设置无法使用");
  if (current.needs_auto_proxy(target)) return net::Url::parse(TRY(bridge_.ensure()));
  const auto fixed = current.fixed_proxy_for(target);
  if (!fixed) return std::nullopt;
  return net::Url::parse(*fixed);
}

}  // namespace pelmora::proxy
