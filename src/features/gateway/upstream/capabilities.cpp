#include "features/gateway/upstream/capabilities.h"

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/json/json.h"
#include "features/gateway/settings.h"
#include "features/gateway/upstream/addresses.h"

namespace pelmora::gateway {
namespace {

constexpr Duration kProbeLimit = 5s;
constexpr Duration kAnswerLifetime = 10min;
constexpr Duration kFailureLifetime = 1min;
constexpr std::size_t kMaxDocumentSize = 1024 * 1024;
constexpr std::size_t kMaxWaitingThreads = 64;

GatewayCaps read_caps(const json::Value& document) {
  GatewayCaps caps{.zstd = std::ranges::count(document["encodings"].elements(), "zstd") > 0,
                   .image_presign = document["imagePresign"] == true,
                   .file_presign = document["filePresign"] == true};
  if (const auto limit = document["maxConcurrency"].as_u64(); limit > 0U) {
    caps.max_concurrency =
        std::min<std::uint64_t>(*limit, std::numeric_limits<std::uint32_t>::max());
  }
  return caps;
}

std::optional<GatewayCaps> fetch_caps(net::BlockingHttpClient& client, std::string_view base_url,
                                      std::stop_token stop) {
  const auto url = net::Url::parse(service_base(base_url) + "/api/gateway-caps");
  if (!url) return std::nullopt;
  const auto answer =
      client.fetch({.url = *url, .limits = {.total = kProbeLimit}}, kMaxDocumentSize, stop);
  if (!answer || !answer->ok()) return std::nullopt;
  const auto document = json::parse(answer->body);
  if (!document) return std::nullopt;
  return read_caps(*document);
}

}  // namespace

Capabilities::Capabilities(net::NetworkAccess network, std::string service_domain,
                           const Clock& clock)
    : service_domain_(std::move(service_domain)),
      clock_(clock),
      client_(std::move(network)),
      waiting_(kMaxWaitingThreads) {}

std::optional<GatewayCaps> Capabilities::of_at_once(const UpstreamChoice& choice) const {
  const std::string& base_url = choice.upstream.base_url;
  if (!choice.is_explicit) {
    const std::lock_guard lock(mutex_);
    if (!service_ || service_->base_url != base_url) return GatewayCaps{};
    return service_->caps.value_or(GatewayCaps{});
  }
  if (!is_owned_gateway_url(base_url, service_domain_)) return GatewayCaps{};
  const std::lock_guard lock(mutex_);
  return known_of_relay(base_url);
}

Task<GatewayCaps> Capabilities::of(const UpstreamChoice& choice) {
  if (auto known = of_at_once(choice)) co_return *known;
  const std::string& base_url = choice.upstream.base_url;
  co_return co_await net::offload(
      waiting_, [&](std::stop_token stop) { return owned_gateway_caps(base_url, stop); });
}

void Capabilities::refresh_service(const std::string& base_url, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (service_ && service_->base_url == base_url && is_fresh(*service_)) return;
  lock.unlock();
  Probe result = probe(base_url, stop);
  lock.lock();
  if (result.caps) max_concurrency_ = result.caps->max_concurrency;
  service_ = std::move(result);
}

std::optional<std::uint32_t> Capabilities::max_concurrency() const {
  const std::lock_guard lock(mutex_);
  return max_concurrency_;
}

/// One request probes, and those that come meanwhile wait for its result.
GatewayCaps Capabilities::owned_gateway_caps(const std::string& base_url, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!probe_ended_.wait(lock, stop, [&] { return !being_probed_.contains(base_url); })) return {};
  if (const auto known = known_of_relay(base_url)) return *known;

  being_probed_.insert(base_url);
  lock.unlock();
  const Probe result = probe(base_url, stop);
  lock.lock();
  being_probed_.erase(base_url);
  probe_ended_.notify_all();

  // A probe that ended because its request did says nothing about the relay.
  if (stop.stop_requested()) return {};
  if (!result.caps) log(kLogTag, "owned_gateway_caps_probe_failed");
  relays_[base_url] = result;
  return result.caps.value_or(GatewayCaps{});
}

std::optional<GatewayCaps> Capabilities::known_of_relay(const std::string& base_url) const {
  const auto found = relays_.find(base_url);
  if (found == relays_.end() || !is_fresh(found->second)) return std::nullopt;
  return found->second.caps.value_or(GatewayCaps{});
}

Capabilities::Probe Capabilities::probe(const std::string& base_url, std::stop_token stop) {
  return {base_url, clock_.steady_now(), fetch_caps(client_, base_url, stop)};
}

bool Capabilities::is_fresh(const Probe& probe) const {
  return clock_.steady_now() - probe.started <= (probe.caps ? kAnswerLifetime : kFailureLifetime);
}

}  // namespace pelmora::gateway
