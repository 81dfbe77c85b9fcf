#include "features/accounts/account_service.h"

#include <algorithm>
#include <array>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/percent_encoding.h"

namespace pelmora::accounts {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUserAgent = "PELMORA-OAuth/1.0";

}  // namespace

Result<ServiceAnswer> AccountService::send(net::ClientRequest request, std::stop_token stop) {
  request.headers.set("user-agent", kUserAgent);
  request.limits = {.connect = 10s, .total = 30s};
  auto answer = client_.fetch(std::move(request), kMaxServiceAnswer, std::move(stop));
  if (!answer) {
    if (answer.error().kind == net::ClientError::Kind::TooLarge) return fail("账号服务响应过大。");
    log_line(fmt::format("provider oauth transport error: timeout={}, connect={}",
                         answer.error().is_timeout(), answer.error().is_connect()));
    return fail(std::string(kServiceUnreachable));
  }
  ServiceAnswer result{.status = answer->status};
  auto body = json::parse(answer->body);
  if (body) {
    result.body = std::move(*body);
  } else {
    log_line(fmt::format("provider oauth non-json response: HTTP {}", answer->status));
    if (answer->ok()) {
      return fail("账号授权服务返回异常内容，请检查系统代理或 TUN 模式及网络环境后重试。");
    }
  }
  return result;
}

Result<ServiceAnswer> AccountService::post_json(std::string_view url, const json::Value& body,
                                                net::Headers headers, std::stop_token stop) {
  headers.set("content-type", "application/json");
  return send({.method = "POST",
               .url = TRY(net::Url::parse(url)),
               .headers = std::move(headers),
               .body = json::to_text(body)},
              std::move(stop));
}

Result<ServiceAnswer> AccountService::post_form(
    std::string_view url, const std::vector<std::pair<std::string, std::string>>& fields,
    std::stop_token stop) {
  return send({.method = "POST",
               .url = TRY(net::Url::parse(url)),
               .headers = {{"content-type", "application/x-www-form-urlencoded"}},
               .body = net::form_encode(fields)},
              std::move(stop));
}

Result<> classify_account_service_reply(const ServiceAnswer& answer) {
  const json::Value* error = answer.body.find("error");
  if (answer.status / 100 == 2 && !error) return {};
  log_line(fmt::format("provider oauth rejected: HTTP {}", answer.status));
  std::optional<std::string_view> code = error ? error->as_string() : std::nullopt;
  if (!code && error) code = (*error)["code"].as_string();
  static constexpr std::array kRevoked = {"invalid_grant", "expired_token", "refresh_token_expired",
                                          "refresh_token_reused", "refresh_token_invalidated"};
  if (answer.status == 401 || (code && std::ranges::find(kRevoked, *code) != kRevoked.end())) {
    return fail(std::string("账号授权已失效，请在 Pelmora Switch 中重新登录该账号。"));
  }
  switch (answer.status) {
    case 429: return fail("账号服务请求过于频繁，请稍后重试。");
    case 407: return fail("无法通过当前系统代理连接账号授权服务，请检查代理认证设置后重试。");
    case 403: return fail("授权服务拒绝了当前请求，请检查网络环境及供应商的访问限制。");
    default: return fail("账号服务暂时无法完成授权，请稍后重试。");
  }
}

Result<std::string> required_string_field(const json::Value& object, std::string_view name) {
  const auto text = object[name].as_string();
  if (!text || text->empty() || has_control_character(*text)) {
    return fail("账号服务返回的数据不完整，请重新登录。");
  }
  return std::string(*text);
}

std::int64_t json_i64_field(const json::Value& object, std::string_view name,
                            std::int64_t fallback) {
  const json::Value& value = object[name];
  if (const auto number = value.as_i64()) return *number;
  const auto text = value.as_string();
  if (!text) return fallback;
  // from_chars takes a "-" but no "+".
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || (digits != *text && digits.starts_with('-'))) return fallback;
  return parse_integer<std::int64_t>(digits).value_or(fallback);
}

}  // namespace pelmora::accounts
