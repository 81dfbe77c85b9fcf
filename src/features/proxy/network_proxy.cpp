#include "features/proxy/network_proxy.h"

#include "core/platform/files.h"
#include "core/platform/internet_settings.h"

namespace pelmora::proxy {
namespace {

/// A stamp that cannot be taken vouches for nothing: the source is read again.
std::optional<platform::ChangeStamp> stamp_or_none(Result<platform::ChangeStamp> stamp) {
  return stamp ? std::optional(*stamp) : std::nullopt;
}

bool still_holds(const std::optional<platform::ChangeStamp>& then,
                 const Result<platform::ChangeStamp>& now) {
  return then && now && then->is_settled() && then->same_source_state(*now);
}

}  // namespace

NetworkProxy::NetworkProxy(const PreferenceStore& preference, platform::Environment environment)
    : preference_(preference),
      environment_(std::move(environment)),
      bridge_([this] { return snapshot(); }) {}

std::shared_ptr<const ProxySnapshot> NetworkProxy::settled_snapshot() const {
  std::optional<Stamped> last;
  std::uint64_t notices = 0;
  {
    const std::lock_guard lock(cache_mutex_);
    // Under the lock, so that no request trusts the watch between a notice and the stamp's look.
    if (cache_ && cache_->watched && !watch_->quiet()) {
      cache_->watched = false;
      ++notices_;
    }
    last = cache_;
    notices = notices_;
  }
  if (!last || last->revision != preference_.revision()) return nullptr;
  if (!last->watched) {
    if (!still_holds(last->preference, platform::file_change_stamp(preference_.path()))) {
      return nullptr;
    }
    // The stamp was taken after every notice counted so far: any later change brings one.
    const std::lock_guard lock(cache_mutex_);
    if (watch_ && notices == notices_ && cache_ && cache_->snapshot == last->snapshot) {
      cache_->watched = true;
    }
  }
  if (last->system &&
      !still_holds(last->system, platform::internet_settings_change_stamp(environment_))) {
    return nullptr;
  }
  return last->snapshot;
}

ProxySnapshot NetworkProxy::snapshot() const {
  if (const auto settled = settled_snapshot()) return *settled;

  // The stamps are taken before the reads: a change in between leaves a stamp that the next
  // look finds moved.
  const std::uint64_t revision = preference_.revision();
  const auto preference_stamp = stamp_or_none(platform::file_change_stamp(preference_.path()));
  const auto preference = preference_.read();
  std::optional<platform::ChangeStamp> system_stamp;
  bool system_is_stamped = true;
  if (preference && preference->mode == Mode::System) {
    system_stamp = stamp_or_none(platform::internet_settings_change_stamp(environment_));
    system_is_stamped = system_stamp.has_value();
  }
  auto current =
      std::make_shared<const ProxySnapshot>(build_proxy_snapshot(preference, environment_));

  const std::lock_guard lock(cache_mutex_);
  // The preference's folder may come only with the first start. A look that began before the
  // watch must not count on it.
  if (!watch_ && (watch_ = platform::PathWatch::open(preference_.path()))) ++notices_;
  if (preference_stamp && system_is_stamped) {
    cache_ = Stamped{.revision = revision,
                     .preference = *preference_stamp,
                     .system = system_stamp,
                     .snapshot = current};
  } else {
    cache_.reset();
  }
  return *current;
}

bool NetworkProxy::is_servable(const ProxySnapshot& snapshot) {
  if (snapshot.unavailable) return false;
  if (snapshot.auto_proxy_may_apply() && !bridge_.ensure()) return false;
  return snapshot.fixed_proxies_are_usable();
}

Result<std::optional<net::Url>> NetworkProxy::proxy_for(const net::Url& target) {
  return answer(snapshot(), target);
}

std::optional<Result<std::optional<net::Url>>> NetworkProxy::proxy_for_now(const net::Url& target) {
  const auto current = settled_snapshot();
  // The bridge may have to start first, which is no work for a caller that must not wait.
  if (!current || current->auto_proxy_may_apply()) return std::nullopt;
  return answer(*current, target);
}

Result<std::optional<net::Url>> NetworkProxy::answer(const ProxySnapshot& current,
                                                     const net::Url& target) {
  if (!is_servable(current)) return fail("网络代理设置无法使用");
  if (current.needs_auto_proxy(target)) return net::Url::parse(TRY(bridge_.ensure()));
  const auto fixed = current.fixed_proxy_for(target);
  if (!fixed) return std::nullopt;
  return net::Url::parse(*fixed);
}

}  // namespace pelmora::proxy
