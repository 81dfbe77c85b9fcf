#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/net/client_error.h"
#include "core/net/http_client.h"
#include "core/net/http_server.h"
#include "features/gateway/request/turn.h"
#include "features/gateway/routing/router.h"
#include "features/gateway/routing/upstreams.h"

namespace pelmora::gateway {

// A relay of the user's may not offer the tools that a turn calls. So a tool call that goes to one
// is kept, and if the relay cannot be reached or answers that it cannot serve the call, the service
// answers it instead: once, as a request of its own.

/// The tool call as it would be sent, before compression. It shares the body.
struct FallbackPlan {
  Turn turn;
};

/// A plan for a POST of a tool call to an explicit route while the service is configured; none for
/// anything else, and for a replay, which never falls back again.
std::optional<FallbackPlan> plan_tool_fallback(const Turn& turn, const UpstreamChoice& choice,
                                               bool is_replay, const UpstreamTable& upstreams);

/// 401, 402, 404, 405, 429 and 500 to 504.
bool is_fallback_status(int status);
/// By the error's "code", or else its "type". A body that is no JSON is neither.
bool is_policy_refusal(std::string_view body);
bool is_unsupported_error(std::string_view body);
/// No connection was made, so the relay has seen nothing of the call.
bool is_connect_failure(const net::ClientError& error);

/// Looks at an error answer, for two seconds and 64 KiB at most, and gives the reason to replay
/// the call; none to relay the answer, all of which `answer.read` still delivers.
Task<std::optional<std::string>> fallback_reason(net::ClientResponse& answer);

/// The request that the plan replays: the same but for its framing.
net::ServerRequest replay_request(const FallbackPlan& plan);

}  // namespace pelmora::gateway
