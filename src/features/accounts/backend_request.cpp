#include "features/accounts/backend_request.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"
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

constexpr std::array kRoutes = {
    std::pair{ProviderRoute::Models, RouteForm{"/models", "GET"}},
    std::pair{ProviderRoute::Responses, RouteForm{"/responses", "POST"}},
    std::pair{ProviderRoute::ResponsesCompact, RouteForm{"/responses/compact", "POST"}},
    std::pair{ProviderRoute::ImageGenerations, RouteForm{"/images/generations", "POST"}},
    std::pair{ProviderRoute::ImageEdits, RouteForm{"/images/edits", "POST"}},
    std::pair{ProviderRoute::AlphaSearch, RouteForm{"/alpha/search", "POST"}},
};

}  // namespace

RouteForm route_form(ProviderRoute route) {
  return std::ranges::find(kRoutes, route, &decltype(kRoutes)::value_type::first)->second;
}

std::optional<ProviderRoute> provider_oauth_match_route(std::string_view path,
                                                        std::string_view method) {
  const auto local = strip_prefix(path, "/v1");
  if (!local) return std::nullopt;
  for (const auto& [route, form] : kRoutes) {
    if (form.path == *local && form.method == method) return route;
  }
  return std::nullopt;
}

Result<json::Value> normalize_backend_body(ProviderRoute route, json::Value body) {
  if (route == ProviderRoute::Models) return json::Value();
  json::Object* members = body.as_object();
  if (!members) return fail("模型请求格式不正确。");
  switch (route) {
    case ProviderRoute::ImageGenerations:
    case ProviderRoute::ImageEdits: return body;
    case ProviderRoute::AlphaSearch:
      members->erase("prompt_cache_key");
      members->erase("prompt_cache_retention");
      return body;
    default: break;
  }
  if (route == ProviderRoute::Responses) {
    if (const auto* previous = body.find("previous_response_id");
        previous && !previous->is_null()) {
      return fail("此账号连接需要完整会话历史，请重新建立 HTTP 请求。");
    }
  }
  if (!body["instructions"].as_string()) (*members)["instructions"] = "";
  if (const auto input = body["input"].as_string()) {
    json::Value message = json::Object{
        {"role", "user"},
        {"content",
         json::Array{json::Object{{"type", "input_text"}, {"text", std::string(*input)}}}}};
    (*members)["input"] = json::Array{std::move(message)};
  }
  if (route == ProviderRoute::ResponsesCompact) {
    members->erase("stream");
    members->erase("store");
    return body;
  }
  (*members)["store"] = false;
  (*members)["stream"] = true;
  for (const char* dropped :
       {"max_output_tokens", "max_tokens", "temperature", "top_p", "truncation", "background",
        "prompt_cache_retention", "safety_identifier", "stream_options"}) {
    members->erase(dropped);
  }
  return body;
}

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
