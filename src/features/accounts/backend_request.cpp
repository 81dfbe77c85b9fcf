#include "features/accounts/backend_request.h"

#include <algorithm>

#include "features/accounts/account_store.h"
#include "features/relays/sign_in.h"

namespace pelmora::accounts {
namespace {

/// A header value as the backend must get it: no control byte but the tab.
bool is_sendable(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

net::Headers forwarded_session_headers(const net::Headers& incoming) {
  net::Headers headers;
  for (const std::string_view name : {"x-session-id", "session-id", "session_id"}) {
    if (const auto value = incoming.get(name)) {
      headers.set("session-id", *value);
      break;
    }
  }
  if (const auto value = incoming.get("x-client-request-id")) {
    headers.set("x-client-request-id", *value);
  }
  return headers;
}

Result<net::Headers> build_backend_headers(const Account& account, const net::Headers& incoming,
                                           bool streaming) {
  if (account.provider != Provider::ChatGpt) return fail(std::string(relays::kProviderUnsupported));
  net::Headers headers = forwarded_session_headers(incoming);
  const auto colon = account.identity.find(':');
  if (colon == std::string::npos || colon + 1 == account.identity.size()) {
    return fail(std::string(kReloginNeeded));
  }
  const std::string workspace = account.identity.substr(colon + 1);
  const std::string authorization = "Bearer " + account.access_token;
  if (!is_sendable(authorization) || !is_sendable(workspace)) {
    return fail(std::string(kReloginNeeded));
  }
  headers.set("authorization", authorization);
  headers.set("chatgpt-account-id", workspace);
  headers.set("originator", "codex_cli_rs");
  headers.set("openai-beta", "responses=experimental");
  headers.set("accept", streaming ? "text/event-stream" : "application/json");
  headers.set("content-type", "application/json");
  if (!headers.contains("x-client-request-id")) {
    if (const auto session = headers.get("session-id")) {
      headers.set("x-client-request-id", std::string(*session));
    }
  }
  return headers;
}

}  // namespace pelmora::accounts
