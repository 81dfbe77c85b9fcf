#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "features/gateway/compaction/capsule.h"

// On a DeepSeek route the gateway compacts a conversation itself: a "compaction_trigger" item
// becomes an ordinary turn that asks for a handoff summary, and the capsules of earlier
// compactions become plain messages that carry their summaries. Elsewhere our capsules cannot be
// read, and a turn that holds one is refused.

namespace pelmora::gateway {

/// Only these two models are compacted by us.
inline constexpr std::string_view kCompactingModels[] = {"deepseek-v4-pro", "deepseek-flash"};

/// Whether `base_url` is DeepSeek's API itself, at `deepseek_origin` with no more than "/v1",
/// and `model` one that we compact for.
bool is_deepseek_compaction_route(std::string_view base_url,
                                  const std::optional<std::string>& model,
                                  std::string_view deepseek_origin);

struct CompactionPreparation {
  enum class Kind {
    /// Send the body as it was received.
    Unchanged,
    /// Send `body`, and relay the answer as usual.
    Rewritten,
    /// Send `body`, and turn the answer into a compaction (see reply.h).
    CompactionTurn,
  };

  Kind kind = Kind::Unchanged;
  std::string body = {};
  /// For a compaction turn: whether the tool wants its answer as a stream.
  bool stream = false;
};

/// For the body of a POST to ".../responses". Pure; its time grows with the body. On other routes
/// a body is parsed only if it mentions "compaction" or holds a "\u" escape of a character that
/// is not a control character: no other can hold a compaction item.
Result<CompactionPreparation, CompactionError> prepare_deepseek_compaction_request(
    const std::string& body, bool on_deepseek_route);

/// The look that decides whether such a body is parsed: in one vector pass where the processor
/// has the instructions, else portably. All answer alike.
bool may_name_compaction(std::string_view body);
bool may_name_compaction_portably(std::string_view body);
/// The vector pass in blocks of `size` bytes (32 or 64), or portably where the processor has not
/// the instructions for it, so that tests can hold each to the portable one.
bool may_name_compaction_in_blocks_of(std::size_t size, std::string_view body);

}  // namespace pelmora::gateway
