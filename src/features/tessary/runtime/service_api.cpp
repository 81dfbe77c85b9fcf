#include "features/tessary/runtime/service_api.h"

#include "core/json/json.h"
#include "core/net/url.h"
#include "features/remote/runners.h"

namespace pelmora::tessary::runtime {
namespace {

constexpr std::size_t kMaxAnswer = 1 << 20;

}  // namespace

ServiceRunApi::ServiceRunApi(ServiceApiOptions options)
    : options_(std::move(options)), client_(options_.network) {}

Result<std::string> ServiceRunApi::call(const std::string& method, const std::string& path,
                                        const std::string& body,
                                        const std::optional<std::string>& workspace_id,
                                        std::stop_token stop) {
  const auto session = options_.session ? options_.session() : std::nullopt;
  if (!session) return fail("请先登录");
  auto url = net::Url::parse(session->origin + path);
  if (!url) return fail("服务地址无效");
  net::ClientRequest request{.method = method, .url = std::move(*url), .body = body};
  request.headers.add("authorization", "Bearer " + session->token);
  request.headers.add("x-workspace-id", workspace_id.value_or(session->workspace_id));
  request.headers.add(options_.client_identity);
  request.headers.add("content-type", "application/json");
  request.limits.total = std::chrono::seconds(15);
  auto answer = client_.fetch(std::move(request), kMaxAnswer, std::move(stop));
  if (!answer) return fail("无法连接服务：" + answer.error().message);
  if (answer->status < 200 || answer->status > 299) {
    const auto parsed = json::parse<json::Value>(answer->body);
    const auto message = parsed ? (*parsed)["error"]["message"].as_string() : std::nullopt;
    return fail(message ? std::string(*message)
                        : "服务返回错误（HTTP " + std::to_string(answer->status) + "）");
  }
  return std::move(answer->body);
}

Result<RunCredential> ServiceRunApi::create_run_credential(const std::string& billing_scope_id) {
  const std::string answer =
      TRY(call("POST", "/api/tessary/run-credentials",
               json::to_text(json::Value(json::Object{{"billingScopeId", billing_scope_id}})),
               billing_scope_id));
  auto credential = json::parse<RunCredential>(answer);
  if (!credential || !remote::is_valid_run_scope_token(credential->token) ||
      credential->credential_id.empty()) {
    return fail("任务计费凭据不合法");
  }
  return std::move(*credential);
}

Result<> ServiceRunApi::revoke_run_credential(const std::string& credential_id) {
  TRY(call("DELETE", "/api/tessary/run-credentials",
           json::to_text(json::Value(json::Object{{"credentialId", credential_id}}))));
  return {};
}

Result<> ServiceRunApi::deliver_notification(const PushNotification& notification,
                                             std::stop_token stop) {
  TRY(call("POST", "/api/tessary/notifications", json::to_text(notification), std::nullopt,
           std::move(stop)));
  return {};
}

}  // namespace pelmora::tessary::runtime
