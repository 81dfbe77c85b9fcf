#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/time.h"
#include "core/net/http_client.h"
#include "features/gateway/compaction/capsule.h"

// DeepSeek's answer to a compaction turn does not go to the tool. The gateway reads all of it,
// checks that the summary is complete, and answers with one "compaction" item whose capsule holds
// the summary, as one JSON object or as a stream of five events, whichever the tool asked for.

namespace pelmora::gateway {

struct CompactionReply {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cached_tokens;
  std::string body;
  std::string_view content_type;
};

inline constexpr std::size_t kMaxCompactionAnswerSize = 8 * 1024 * 1024;

/// From the whole of DeepSeek's answer, which is a stream if `upstream_is_sse`. Pure.
Result<CompactionReply, CompactionError> build_compaction_response(std::string_view body,
                                                                   bool upstream_is_sse,
                                                                   bool client_stream);

/// The whole body of an answer with a status from 200 to 299, if it keeps within its size limit
/// and comes within `deadline`. Fails with no error when the request was cancelled, since then
/// its tool has gone and DeepSeek failed at nothing.
Task<Result<std::string, std::optional<CompactionError>>> collect_compaction_response(
    net::ClientResponse& answer, Duration deadline);

/// Whether DeepSeek answered with a stream, whatever the tool asked for.
bool is_event_stream(const net::ResponseHead& head);

}  // namespace pelmora::gateway
