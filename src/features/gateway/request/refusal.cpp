/*
 * Builds the errors that the gateway answers itself and turns them into JSON replies. Each
 * function in `refusals` returns a `std::unexpected`, which a caller can return as its own failed
 * result. The optional fields steer what follows: `failure` becomes a response header, and a
 * refusal without `error` leaves no end event.
 */
#include "features/gateway/request/refusal.h"

#include <fmt/core.h>

#include "core/json/json.h"

namespace pelmora::gateway {

// The body has the form {"error": {"message": ..., "type": ...}}; `error`, the diagnostic text, is
// not sent to the client.
net::ServerResponse failure_response(const Refusal& refusal) {
  const json::Object error{{"message", refusal.message}, {"type", refusal.type}};
  auto response = net::ServerResponse::whole(refusal.status, "application/json",
                                             json::to_text(json::Object{{"error", error}}));
  if (refusal.failure) response.headers.add(kFailureHeader, *refusal.failure);
  return response;
}

std::string_view classify_network_error(const net::ClientError& error) {
  using enum net::ClientError::Kind;
  switch (error.kind) {
    case ConnectTimeout:
    case Timeout: return "net_timeout";
    case Dns: return "net_dns";
    case Tls: return "net_tls";
    case Tcp: return "net_refused";
    // Cancelled would land here as well, which is why send_failed sorts it out before it asks for
    // a code.
    default: return "net_unreachable";
  }
}

namespace refusals {
namespace {

constexpr char kTooLarge[] = "当前会话累积的内容已超出单次请求上限。请开始新会话后重试。";
/// What web servers log for a client that closed its connection first.
constexpr int kClientClosedRequest = 499;

}  // namespace

Refused invalid_local_token() {
  return Refused({.status = 401,
                  .type = "invalid_local_token",
                  .message = "本地代理令牌校验失败，请在桌面端重新启用代理模式"});
}

// Has an `error`, which Intake::admit hands to the tracker, but no `failure`, so the reply goes
// out without the failure header.
Refused http_transport_required() {
  return Refused({.status = 426,
                  .type = "http_transport_required",
                  .message = "当前连接不支持 WebSocket，请在 Pelmora 中调整连接方式，"
                             "或重新打开 Codex 以采用已保存的配置。",
                  .error = "http_transport_required"});
}

Refused unsupported_client() {
  return Refused({.status = 404,
                  .type = "unsupported_client",
                  .message = "当前桌面端仅支持 ChatGPT 与 Codex CLI。"});
}

// Any kind but TooLarge counts as a body that broke off, with the same `failure` as client_left
// but status 400 instead of 499.
Refused unreadable_body(const net::BodyError& error) {
  if (error.kind == net::BodyError::Kind::TooLarge) {
    return Refused({.status = 413,
                    .type = "payload_too_large",
                    .message = kTooLarge,
                    .error = "read_limit_exceeded: " + error.message,
                    .failure = "read_limit"});
  }
  return Refused({.status = 400,
                  .type = "request_body_read_failed",
                  .message = "请求体读取中断，请重试。",
                  .error = "request_body_read_failed: " + error.message,
                  .failure = "client_aborted"});
}

Refused invalid_multipart(std::string message) {
  return Refused({.status = 400, .type = "invalid_multipart", .message = std::move(message)});
}

Refused tool_route_unavailable(std::string_view message) {
  return Refused({.status = 409,
                  .type = "tool_route_unavailable",
                  .message = std::string(message),
                  .error = "tool_route_unavailable"});
}

Refused proxy_not_ready() {
  return Refused({.status = 503,
                  .type = "proxy_not_ready",
                  .message = "Pelmora：请在 Pelmora 应用中登录后再继续使用。",
                  .error = "proxy_not_ready"});
}

// The client sees the same status, type and message as for a body over the read limit; only
// `failure` differs, "too_large" here and "read_limit" there. Sizes of 70 and 50 give "70 bytes
// after asset rewrite (raw 50)".
Refused too_large_for_service(std::size_t size, std::size_t size_received) {
  return Refused({.status = 413,
                  .type = "payload_too_large",
                  .message = kTooLarge,
                  .error = fmt::format("payload_too_large: {} bytes after asset rewrite (raw {})",
                                       size, size_received),
                  .failure = "too_large"});
}

// Keeps the status, type, message and `failure` of send_failed and replaces only the diagnostic
// text: a timeout is still a 502 with "net_timeout", but its event text begins with
// "tool_fallback_connect: ".
Refused fallback_connect(const net::ClientError& error) {
  Refusal refusal = send_failed(error).error();
  refusal.error = "tool_fallback_connect: " + error.chain();
  return Refused(std::move(refusal));
}

Refused send_failed(const net::ClientError& error) {
  // Must come first: a cancelled request would otherwise be reported as a 502 with
  // "net_unreachable", as if the network had failed.
  if (error.kind == net::ClientError::Kind::Cancelled) return client_left();
  return Refused({.status = 502,
                  .type = "upstream_unreachable",
                  .message = "本地代理无法连接服务器，请检查网络后重试",
                  .error = "upstream_unreachable: " + error.chain(),
                  .failure = std::string(classify_network_error(error))});
}

Refused client_left() {
  return Refused({.status = kClientClosedRequest,
                  .type = "client_aborted",
                  .error = "client_aborted: the connection closed before the answer began",
                  .failure = "client_aborted"});
}

// Shares status 502 with send_failed, but sets no `failure`, so the missing header and the type
// tell the two apart.
Refused proxy_internal() {
  return Refused({.status = 502,
                  .type = "proxy_internal",
                  .message = "本地代理内部错误",
                  .error = "proxy_internal"});
}

}  // namespace refusals
}  // namespace pelmora::gateway
