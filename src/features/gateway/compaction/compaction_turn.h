#pragma once

#include <optional>
#include <string_view>

#include "core/base/worker_pool.h"
#include "core/net/http_client.h"
#include "core/net/http_server.h"
#include "features/gateway/events/request_tracker.h"
#include "features/gateway/request/refusal.h"
#include "features/gateway/request/turn.h"
#include "features/gateway/routing/router.h"

namespace pelmora::gateway {

/// The request's part in a DeepSeek compaction, for a POST to ".../responses" with the model that
/// goes upstream written in. Replaces the body if need be. For a compaction turn it gives whether
/// the tool wants a stream; large bodies are read on `pool`.
/// The same where it takes no worker, as it does for every body of up to a MiB; otherwise nothing.
std::optional<OrRefusal<std::optional<bool>>> prepare_compaction_at_once(
    Turn& turn, const UpstreamChoice& choice, const std::optional<std::string>& model,
    std::string_view deepseek_origin);
Task<OrRefusal<std::optional<bool>>> prepare_compaction(Turn& turn, const UpstreamChoice& choice,
                                                        const std::optional<std::string>& model,
                                                        std::string_view deepseek_origin,
                                                        WorkerPool& pool);

/// The tool's answer to a compaction turn that DeepSeek has answered with success. The request
/// ends here, before the answer goes out.
Task<OrRefusal<net::ServerResponse>> answer_compaction(net::ClientResponse& answer,
                                                       bool client_stream, Duration deadline,
                                                       RequestTracker& tracker, WorkerPool& pool);

}  // namespace pelmora::gateway
