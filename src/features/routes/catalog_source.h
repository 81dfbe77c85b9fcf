#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/net/network_access.h"
#include "features/routes/route_rules.h"

namespace pelmora::routes {

/// The two fixed places where the service publishes its route catalog. Neither depends on the
/// active route, so the catalog can be had when every known route is down. Thread-safe.
class CatalogSource {
 public:
  struct Origins {
    std::string site;
    std::string object_storage;
  };

  CatalogSource(Origins origins, RouteRules rules, net::NetworkAccess network);

  /// The document at "site" or "oss", as it is. It binds only once the UI configures it.
  Result<json::Value> fetch_relay_route_catalog(std::string_view source,
                                                std::stop_token stop) const;

 private:
  Result<std::string> address_of(std::string_view source) const;
  Result<> check_proxy_choice(std::string_view address) const;
  Result<std::string> download(std::string_view address, std::stop_token stop) const;
  bool suits_environment(const json::Value& catalog) const;

  const Origins origins_;
  const RouteRules rules_;
  const net::NetworkAccess network_;
};

}  // namespace pelmora::routes
