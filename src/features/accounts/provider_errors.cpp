#include "features/accounts/provider_errors.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/accounts/account_store.h"

namespace pelmora::accounts {
namespace {

constexpr std::size_t kMaxMessageCharacters = 512;
constexpr std::size_t kMaxCodeSize = 128;

/// Texts that a message holding a token or key would show. "sk-" begins the provider's API keys,
/// and "eyj" an encoded token.
constexpr std::array<std::string_view, 8> kSecretMarkers = {
    "access_token",  "refresh_token", "authorization", "bearer ",
    "client_secret", "secret",        "sk-",           "eyj"};

bool is_code(std::string_view code) {
  return !code.empty() && code.size() <= kMaxCodeSize && std::ranges::all_of(code, [](char c) {
    return is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-';
  });
}

ProviderError by_status(int status) {
  switch (status) {
    case 401: return {"reauth_required", std::string(kReloginNeeded)};
    case 403: return {"model_not_allowed", "该账号没有使用此模型的权限，请检查订阅或更换模型。"};
    case 429:
      return {"rate_limited",
              "当前账号额度不足或请求过于频繁，请稍后重试，或前往 Pelmora Switch 切换供应商。"};
    default:
      return {"provider_request_failed", "该供应商暂时无法处理请求，请检查模型及输入内容后重试。"};
  }
}

}  // namespace

bool is_provider_error_body(const json::Value& body) {
  const json::Value* error = body.find("error");
  const auto type = body["type"].as_string();
  return (error && !error->is_null()) || body["detail"].as_string() ||
         body["status"].as_string() == "failed" || type == "error" || type == "response.failed";
}

std::optional<std::string> sanitize_provider_message(const json::Value& value) {
  auto text = value.as_string();
  if (!text) text = value["message"].as_string();
  if (!text) text = value["detail"].as_string();
  if (!text) return std::nullopt;
  const std::string message = collapse_white_space(*text);
  if (message.empty() || has_control_character(message)) return std::nullopt;
  const std::string lower = to_ascii_lower(message);
  if (std::ranges::any_of(kSecretMarkers, [&](std::string_view marker) {
        return lower.find(marker) != std::string::npos;
      })) {
    return std::nullopt;
  }
  return std::string(first_characters(message, kMaxMessageCharacters));
}

ProviderError extract_provider_error(const json::Value& payload, int status) {
  const json::Value* source = &payload;
  if (const json::Value* error = payload.find("error"); error && !error->is_null()) {
    source = error;
  } else if (const json::Value* nested = payload["response"].find("error");
             nested && !nested->is_null()) {
    source = nested;
  }
  ProviderError fallback = by_status(status);
  auto code = (*source)["code"].as_string();
  if (!code) code = (*source)["type"].as_string();
  ProviderError error;
  error.code = code && is_code(*code) && sanitize_provider_message(json::Value(*code))
                   ? std::string(*code)
                   : fallback.code;
  auto message = sanitize_provider_message(*source);
  if (!message) message = sanitize_provider_message(payload);
  error.message = message ? *message : fallback.message;
  return error;
}

net::ServerResponse provider_error_response(int status, std::string_view code,
                                            std::string_view message) {
  return json_response(json::Object{{"error", json::Object{{"code", code},
                                                           {"message", message},
                                                           {"type", "provider_oauth_error"}}}},
                       status);
}

net::ServerResponse json_response(const json::Value& value, int status, net::Headers headers) {
  headers.set("content-type", "application/json");
  return {.status = status, .headers = std::move(headers), .body = json::to_text(value)};
}

net::Headers copy_passthrough_headers(const net::Headers& headers) {
  net::Headers copied;
  for (const std::string_view name :
       {"x-codex-turn-state", "x-request-id", "x-codex-turn-metadata", "retry-after"}) {
    if (const auto value = headers.get(name)) copied.add(name, *value);
  }
  return copied;
}

std::vector<std::string> list_model_ids(const json::Value& answer) {
  const json::Array* entries = answer["data"].as_array();
  if (!entries) entries = answer["models"].as_array();
  std::vector<std::string> ids;
  if (!entries) return ids;
  for (const json::Value& entry : *entries) {
    if (entry["enabled"].as_bool() == false || entry["model_picker_enabled"].as_bool() == false ||
        entry["visibility"].as_string() == "hide") {
      continue;
    }
    auto id = entry["id"].as_string();
    if (!id) id = entry["slug"].as_string();
    if (!id) id = entry.as_string();
    if (!id || id->empty() || std::ranges::find(ids, *id) != ids.end()) continue;
    ids.emplace_back(*id);
  }
  return ids;
}

}  // namespace pelmora::accounts
