#pragma once

#include <optional>
#include <string>

#include "core/net/headers.h"

namespace pelmora::gateway {

/// What Codex says about a request in "x-codex-turn-metadata". What is malformed is absent.
struct TurnMetadata {
  std::optional<std::string> thread_id;
  std::optional<std::string> turn_id;
  /// Stands for the thread in events and logs.
  std::optional<std::string> thread_hash;
  /// "turn" for the user's own turns, unlike those that Codex sends by itself.
  std::optional<std::string> request_kind;
};

TurnMetadata read_turn_metadata(const net::Headers& headers);

}  // namespace pelmora::gateway
