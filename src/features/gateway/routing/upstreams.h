#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/json/record.h"

namespace pelmora::gateway {

/// In a model's name, it parts the key of a catalog route from the model that goes upstream.
inline constexpr std::string_view kRouteSeparator = "--";

struct ProxyUpstreamConfig {
  /// Usually ends in "/v1".
  std::string base_url;
  std::string api_key;
  /// Replaces the model of every turn.
  std::optional<std::string> model_override;
  /// These two name a relay in events and logs.
  std::optional<std::string> relay_id;
  std::optional<std::string> label;

  static constexpr auto json =
      record("ProxyUpstreamConfig", field("baseUrl", &ProxyUpstreamConfig::base_url),
             field("apiKey", &ProxyUpstreamConfig::api_key),
             field("modelOverride", &ProxyUpstreamConfig::model_override).defaulted(),
             field("relayId", &ProxyUpstreamConfig::relay_id).defaulted(),
             field("label", &ProxyUpstreamConfig::label).defaulted());
};

/// Serves the models whose names begin with `relay_key` and the separator.
struct CatalogRoute {
  std::string relay_key;
  /// None for the service.
  std::optional<ProxyUpstreamConfig> upstream;

  static constexpr auto json = record("CatalogRoute", field("relayKey", &CatalogRoute::relay_key),
                                      field("upstream", &CatalogRoute::upstream).defaulted());
};

Result<> check_override(const ProxyUpstreamConfig& config);
Result<> check_catalog_routes(std::span<const CatalogRoute> routes);

/// Where requests can go.
struct Upstreams {
  /// The service; none until the user has signed in.
  std::optional<ProxyUpstreamConfig> default_upstream;
  /// A relay that the user chose in its place.
  std::optional<ProxyUpstreamConfig> upstream_override;
  std::vector<CatalogRoute> catalog_routes;

  const CatalogRoute* find_route(std::string_view relay_key) const;
};

/// The upstreams in force. A request decides on one snapshot, which no later change touches.
/// Thread-safe.
class UpstreamTable {
 public:
  explicit UpstreamTable(Upstreams initial)
      : current_(std::make_shared<const Upstreams>(std::move(initial))) {}

  std::shared_ptr<const Upstreams> snapshot() const {
    const std::lock_guard lock(mutex_);
    return current_;
  }

  template <class T>
  void replace(T Upstreams::* part, std::type_identity_t<T> value) {
    const std::lock_guard lock(mutex_);
    auto next = std::make_shared<Upstreams>(*current_);
    (*next).*part = std::move(value);
    current_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Upstreams> current_;
};

}  // namespace pelmora::gateway
