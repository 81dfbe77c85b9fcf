#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "features/routes/route_state.h"

namespace pelmora::routes {

inline constexpr std::string_view kInvalidCatalog = "线路清单无效";
inline constexpr std::string_view kProductionCatalogInDevelopment = "开发环境不能使用生产线路清单";

/// Which addresses may be routes. The session token goes to every route, so a release build takes
/// public HTTPS origins only. A development build also takes the loopback host, but no catalog that
/// leads to the production service.
class RouteRules {
 public:
  static RouteRules release() { return RouteRules(std::nullopt); }
  static RouteRules development(std::string service_host) {
    return RouteRules(std::move(service_host));
  }

  bool is_development() const { return development_host_.has_value(); }

  /// Scheme, host and port in their one spelling.
  Result<std::string> normalize_route_origin(std::string_view address) const;

  /// The distinct origins of well-formed preferences: the catalog's, then the user's own.
  Result<std::vector<std::string>> route_origins_from_preferences(
      const RoutePreferences& preferences) const;

  Result<> validate_route_state(const RouteState& state) const;

  /// Whether a catalog may name this URL. Always true in a release build.
  bool suits_environment(std::string_view url) const;
  bool suits_environment(const RouteCatalog& catalog) const;
  bool suits_environment(const RouteState& state) const;

 private:
  explicit RouteRules(std::optional<std::string> development_host)
      : development_host_(std::move(development_host)) {}

  Result<> check_normalized(std::string_view origin) const;

  std::optional<std::string> development_host_;
};

}  // namespace pelmora::routes
