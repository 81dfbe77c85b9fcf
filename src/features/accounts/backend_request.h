#pragma once

// What goes to the ChatGPT backend on behalf of an account.

#include <optional>
#include <string_view>

#include "core/json/value.h"
#include "core/net/headers.h"
#include "features/accounts/records.h"

namespace pelmora::accounts {

/// What a local tool asks the bridge for.
enum class ProviderRoute {
  Models,
  Responses,
  ResponsesCompact,
  ImageGenerations,
  ImageEdits,
  AlphaSearch
};

struct RouteForm {
  /// After "/v1" locally, and after the Codex base at the backend.
  std::string_view path;
  std::string_view method;
};
RouteForm route_form(ProviderRoute route);

/// Exact and case-sensitive: a trailing slash is another path.
std::optional<ProviderRoute> provider_oauth_match_route(std::string_view path,
                                                        std::string_view method);

/// The body that the backend accepts; null for `Models`, which sends none.
Result<json::Value> normalize_backend_body(ProviderRoute route, json::Value body);

/// The session headers of a local tool's request that the backend is given too.
net::Headers forwarded_session_headers(const net::Headers& incoming);

/// Names the account and the client. Fails when the account cannot be sent as it is stored.
Result<net::Headers> build_backend_headers(const Account& account, const net::Headers& incoming,
                                           bool streaming);

}  // namespace pelmora::accounts
