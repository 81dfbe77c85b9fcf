/*
 * Sends one small non-streaming turn over loopback HTTP to the running gateway and turns the
 * outcome into a diagnosis. A single status snapshot both decides whether to probe and supplies
 * the port and token for the request. The result then fills in by stages: transport failure,
 * answer headers, and error body.
 */
#include "features/gateway/probe.h"

#include <fmt/core.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/net/blocking_http_client.h"
#include "core/net/header_text.h"
#include "features/gateway/request/refusal.h"
#include "features/gateway/upstream/header_rules.h"

namespace pelmora::gateway {
namespace {

constexpr char kDefaultModel[] = "gpt-5.6-sol";
constexpr int kMaxOutputTokens = 16;
constexpr net::TimeLimits kLimits{.connect = 5s, .total = 60s};
constexpr std::size_t kMaxErrorBodySize = 8 * 1024 * 1024;
constexpr std::size_t kMaxDetailLength = 600;

// Dereferences `port` and `local_token` unchecked, so the caller must have found both present.
net::ClientRequest ping(const CodexProxyStatus& gateway, std::string_view model) {
  const json::Object turn{{"input", "ping"},
                          {"max_output_tokens", kMaxOutputTokens},
                          {"model", non_blank(model).value_or(kDefaultModel)},
                          {"stream", false}};
  const auto url = fmt::format("http://{}:{}/v1/responses", net::kLoopback, *gateway.port);
  return {.method = "POST",
          .url = net::Url::parse(url).value(),
          .headers = {{"authorization", "Bearer " + *gateway.local_token},
                      {"content-type", "application/json"}},
          .body = json::to_text(turn),
          .limits = kLimits};
}

}  // namespace

CodexProxyDiagnosis probe_relay_via_proxy(const Gateway& gateway, std::string_view model,
                                          std::stop_token stop) {
  const CodexProxyStatus status = gateway.status();
  // A gateway marked running but lacking a port or token is also reported with `proxy_running`
  // false.
  if (!status.running || !status.port || !status.local_token) return {};

  net::BlockingHttpClient client;
  auto answer = client.send(ping(status, model), stop);
  if (!answer) {
    return {.proxy_running = true, .local_unreachable = true, .detail = answer.error().chain()};
  }

  CodexProxyDiagnosis diagnosis{.proxy_running = true, .status = answer->status};
  diagnosis.failure = net::header_text(answer->headers, kFailureHeader);
  diagnosis.gate = net::header_text(answer->headers, kGateHeader);
  diagnosis.request_id = net::header_text(answer->headers, kRequestIdHeader);
  // On success the error fields, `detail` and `raw_error` stay absent.
  if (answer->ok()) return diagnosis;

  diagnosis.raw_error = gateway.latest_failure();
  // A failed read counts as an empty body, which keeps the status and headers already gathered.
  const std::string body = utf8_lossy(answer->read_all(kMaxErrorBodySize).value_or(""));
  const json::Value envelope = json::parse(body).value_or(nullptr);
  diagnosis.error_type = envelope["error"]["type"].as_string();
  // Cut only after parsing, since JSON shortened to 600 characters could lose its closing braces
  // and its error type.
  diagnosis.detail = first_characters(body, kMaxDetailLength);
  return diagnosis;
}

}  // namespace pelmora::gateway
