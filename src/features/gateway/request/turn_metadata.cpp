/*
 * Reads one JSON header into optional thread, turn and kind fields, leaving out what is missing or
 * unfit instead of failing the request.
 */
#include "features/gateway/request/turn_metadata.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "core/net/header_text.h"

namespace pelmora::gateway {
namespace {

// Counted in hex digits, two to a byte, so the hash keeps the first 4 bytes of the digest.
constexpr std::size_t kThreadHashSize = 8;
constexpr std::size_t kMaxRequestKindSize = 32;

bool is_request_kind(std::string_view text) {
  return text.size() <= kMaxRequestKindSize &&
         std::ranges::all_of(text, [](char c) { return c == '_' || (c >= 'a' && c <= 'z'); });
}

}  // namespace

TurnMetadata read_turn_metadata(const net::Headers& headers) {
  const auto header = net::header_text(headers, "x-codex-turn-metadata");
  if (!header) return {};
  // Text that is not JSON becomes a JSON null, so the lookups below find no strings and the fields
  // stay unset.
  const json::Value fields = json::parse(*header).value_or(nullptr);

  TurnMetadata metadata;
  metadata.thread_id = fields["thread_id"].as_string();
  metadata.turn_id = fields["turn_id"].as_string();
  if (metadata.thread_id && !metadata.thread_id->empty()) {
    metadata.thread_hash = crypto::sha256_hex(*metadata.thread_id).substr(0, kThreadHashSize);
  }
  // Padding is gone before the check, so " turn " counts as "turn", while "Turn" or "turn-2"
  // leaves the kind unset.
  if (auto kind = non_blank(fields["request_kind"].as_string()); kind && is_request_kind(*kind)) {
    metadata.request_kind = std::move(kind);
  }
  return metadata;
}

}  // namespace pelmora::gateway
