/*
 * Decides whether a tool call that an explicitly chosen upstream could not serve may be tried once
 * more on the default upstream, and builds the request for that. `plan_tool_fallback` settles
 * whether the call qualifies at all. A failed connection is judged by `is_connect_failure`, an
 * answer by `fallback_reason`, which reads its error body. `replay_request` then turns the plan
 * back into a request like the tool's.
 */
#include "features/gateway/upstream/tool_fallback.h"

#include <algorithm>
#include <array>

#include "core/json/json.h"
#include "core/net/header_text.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxErrorPeek = 64 * 1024;
constexpr Duration kErrorPeekLimit = 2s;
constexpr int kBadRequest = 400;

constexpr auto kPolicyCodes = std::to_array<std::string_view>(
    {"cyber_policy", "invalid_prompt", "safety_violation", "moderation_blocked",
     "content_policy_blocked", "content_policy_violation"});
constexpr auto kUnsupportedCodes =
    std::to_array<std::string_view>({"model_not_found", "not_implemented", "unsupported_model",
                                     "unsupported_feature", "unsupported_endpoint"});

// Compares exactly, and looks at "type" too if "code" does not match. A body that is not JSON
// matches nothing: a 503 with an HTML page may thus fall back, while a 400 with one may not.
template <std::size_t N>
bool has_error_code(std::string_view body, const std::array<std::string_view, N>& codes) {
  const auto document = json::parse(body);
  if (!document) return false;
  const json::Value& error = (*document)["error"];
  for (const char* key : {"code", "type"}) {
    const auto code = error[key].as_string();
    if (code && std::ranges::find(codes, *code) != codes.end()) return true;
  }
  return false;
}

}  // namespace

std::optional<FallbackPlan> plan_tool_fallback(const Turn& turn, const UpstreamChoice& choice,
                                               bool is_replay, const UpstreamTable& upstreams) {
  // A replay gets no plan of its own, so one call cannot fall back again and again. Without a
  // default upstream there is nowhere to go.
  if (!turn.is_post() || !is_tool_call(turn.endpoint) || is_replay || !choice.is_explicit ||
      !upstreams.snapshot()->default_upstream) {
    return std::nullopt;
  }
  return FallbackPlan{turn};
}

bool is_fallback_status(int status) {
  // A 400 is missing here because it needs a closer look at its body, which `fallback_reason`
  // takes. A 403 or a 505 never leads to a fallback.
  return status == 401 || status == 402 || status == 404 || status == 405 || status == 429 ||
         (status >= 500 && status <= 504);
}

bool is_policy_refusal(std::string_view body) {
  return has_error_code(body, kPolicyCodes);
}

bool is_unsupported_error(std::string_view body) {
  return has_error_code(body, kUnsupportedCodes);
}

bool is_connect_failure(const net::ClientError& error) {
  using enum net::ClientError::Kind;
  // These kinds mean that no connection came about. Other failures are left out, since the
  // upstream may already have begun to work on the call.
  return error.kind == Dns || error.kind == Tcp || error.kind == Tls || error.kind == Proxy ||
         error.kind == ConnectTimeout;
}

Task<std::optional<std::string>> fallback_reason(net::ClientResponse& answer) {
  // The service says that the provider may have acted: a second try could do it twice.
  if (net::header_text(answer.headers, "x-pelmora-provider-outcome") == "unknown")
    co_return std::nullopt;
  const int status = answer.status;
  // Checked before the body is awaited, so that a good answer is not held up by the peek.
  if (status != kBadRequest && !is_fallback_status(status)) co_return std::nullopt;
  const auto body = co_await answer.peek_all(kMaxErrorPeek, kErrorPeekLimit);
  // A refusal on policy grounds stands whatever its status, so a 429 with "cyber_policy" is not
  // taken elsewhere. If the body cannot be had, such a refusal cannot be ruled out, and the answer
  // stands too.
  if (!body || is_policy_refusal(*body)) co_return std::nullopt;
  if (status == kBadRequest) {
    if (!is_unsupported_error(*body)) co_return std::nullopt;
    co_return "tool_fallback_unsupported";
  }
  co_return "tool_fallback_http_" + std::to_string(status);
}

net::ServerRequest replay_request(const FallbackPlan& plan) {
  const Turn& turn = plan.turn;
  // Edited as a copy, so the plan's turn stays as it was. The tool's length and encoding are not
  // claimed for the body, which is streamed from the turn.
  net::Headers headers = turn.headers;
  headers.remove("content-length");
  headers.remove("content-encoding");
  return {.method = turn.method,
          .path = turn.path,
          .query = turn.query,
          .headers = std::move(headers),
          .body = net::stream_of(*turn.body)};
}

}  // namespace pelmora::gateway
