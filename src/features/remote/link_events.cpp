#include "features/remote/link_events.h"

#include "core/base/text.h"

namespace pelmora::remote {

std::optional<std::string> normalize_peer_text(std::string_view text) {
  const std::string collapsed = collapse_white_space(text);
  if (collapsed.empty()) return std::nullopt;
  return std::string(first_characters(collapsed, 300));
}

LinkEvent link_failed_event(std::optional<std::string> peer, p2p::ConnectFailure failure,
                            const p2p::NetworkProfile& profile) {
  return {.peer = std::move(peer),
          .stage = "failed",
          .path = p2p::ConnectionPathKind::Unknown,
          .failure = failure,
          .report = p2p::ConnectReport{.ok = false,
                                       .path = p2p::ConnectionPathKind::Unknown,
                                       .failure = failure,
                                       .profile = profile}};
}

}  // namespace pelmora::remote
