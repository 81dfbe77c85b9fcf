#include "features/relays/field_rules.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/net/upstream_url.h"
#include "core/net/url.h"
#include "core/store/secret_sealer.h"
#include "features/codex/config/auth_file.h"

namespace pelmora::relays {
namespace {

constexpr std::size_t kMaxOwnerIdSize = 128;
constexpr std::size_t kMaxUrlSize = 2048;
constexpr std::size_t kMaxKeySize = 8192;

bool names_an_endpoint(const net::Url& url) {
  constexpr std::string_view kEndpoints[] = {"/responses", "/messages", "/completions"};
  const std::string_view path = trim_end(url.path(), "/");
  return std::ranges::any_of(kEndpoints, [&](auto endpoint) { return path.ends_with(endpoint); });
}

}  // namespace

Result<std::string> validate_owner_id(std::string_view owner_user_id) {
  const std::string_view owner = trim(owner_user_id);
  if (owner.empty() || owner.size() > kMaxOwnerIdSize) return fail("请先登录后再配置自定义中转站");
  return std::string(owner);
}

Result<std::string> normalize_custom_relay_api_url(std::string_view text) {
  constexpr auto kInvalid = "请填写有效的 API 地址";
  const std::string_view address = trim_end(trim(text), "/");
  if (address.empty() || address.size() > kMaxUrlSize) return fail(kInvalid);
  if (!net::is_allowed_upstream_url(address)) {
    return fail("API 地址必须使用 HTTPS；仅本机 localhost 可使用 HTTP");
  }
  const auto url = TRY(or_fail(net::Url::parse(address), kInvalid));
  if (url.has_credentials() || url.query() || url.fragment()) {
    return fail("API 地址不能包含账号、查询参数或片段");
  }
  if (names_an_endpoint(url)) return fail("请填写 API 的基础地址，不要带上具体接口路径");
  return std::string(address);
}

Result<std::string> validate_custom_relay_website_url(std::string_view text) {
  constexpr auto kInvalid = "请填写有效的官网地址";
  const std::string_view address = trim(text);
  if (address.empty()) return "";
  if (address.size() > kMaxUrlSize) return fail(kInvalid);
  const auto url = TRY(or_fail(net::Url::parse(address), kInvalid));
  if (!url.is_http()) return fail("官网地址必须以 http:// 或 https:// 开头");
  if (url.has_credentials()) return fail("官网地址不能包含账号信息");
  return std::string(address);
}

Result<std::string> validate_custom_relay_api_key(std::string_view text) {
  const std::string_view key = trim(text);
  if (key.starts_with(kAccountTokenPrefix)) {
    return fail("这是本机账号连接令牌，请通过账号登录添加供应商。");
  }
  if (key.empty()) return fail(std::string(kApiKeyRequired));
  // Text in the sealed form would be stored as it is, and later be opened and sent to the relay.
  if (key.size() > kMaxKeySize || key.contains('\r') || key.contains('\n') ||
      SecretSealer::is_sealed(key)) {
    return fail("API Key 格式不正确");
  }
  if (key.starts_with(codex::kLocalTokenPrefix)) {
    return fail(
        "这串 Key 是 Pelmora 本机代理的临时令牌,不是该供应商的 API Key,请填写供应商提供的 Key");
  }
  return std::string(key);
}

}  // namespace pelmora::relays
