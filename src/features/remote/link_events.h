#pragma once

// What the web UI hears about the phones' links: who was let in, how each session goes, how the
// link travels, and what the phone sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ipc/event_sink.h"
#include "core/json/record.h"
#include "features/p2p/envelope.h"
#include "features/p2p/reachability.h"

namespace pelmora::remote {

inline constexpr std::string_view kPeerEvent = "p2p://peer";
inline constexpr std::string_view kSessionEvent = "p2p://session";
inline constexpr std::string_view kLinkEvent = "p2p://link";
inline constexpr std::string_view kConnectionsEvent = "p2p://connections";
inline constexpr std::string_view kTessaryEvent = "p2p://tessary";

struct PeerEvent {
  bool accepted = false;
  std::optional<std::string> peer;
  std::optional<std::string> reason;

  static constexpr auto json = json::record(
      "PeerEvent", json::field("accepted", &PeerEvent::accepted),
      json::field("peer", &PeerEvent::peer), json::field("reason", &PeerEvent::reason));
};

struct SessionEvent {
  std::string peer;
  std::string kind;
  std::optional<std::string> detail;

  static constexpr auto json = json::record(
      "SessionEvent", json::field("peer", &SessionEvent::peer),
      json::field("kind", &SessionEvent::kind), json::field("detail", &SessionEvent::detail));
};

struct ConnectionsEvent {
  std::uint64_t count = 0;

  static constexpr auto json =
      json::record("ConnectionsEvent", json::field("count", &ConnectionsEvent::count));
};

struct LinkEvent {
  std::optional<std::string> peer;
  /// "established", "upgraded", "settled" or "failed".
  std::string stage;
  p2p::ConnectionPathKind path = p2p::ConnectionPathKind::Unknown;
  std::optional<std::uint64_t> connect_ms;
  std::optional<std::uint64_t> upgraded_to_direct_ms;
  std::optional<std::uint64_t> rtt_ms;
  std::optional<p2p::ConnectFailure> failure;
  std::optional<p2p::ConnectReport> report;

  static constexpr auto json = json::record(
      "LinkEvent", json::field("peer", &LinkEvent::peer), json::field("stage", &LinkEvent::stage),
      json::field("path", &LinkEvent::path), json::field("connectMs", &LinkEvent::connect_ms),
      json::field("upgradedToDirectMs", &LinkEvent::upgraded_to_direct_ms),
      json::field("rttMs", &LinkEvent::rtt_ms), json::field("failure", &LinkEvent::failure),
      json::field("report", &LinkEvent::report));
};

struct TessaryMessageEvent {
  std::string peer;
  p2p::TessaryEnvelope msg;

  static constexpr auto json =
      json::record("TessaryMessageEvent", json::field("peer", &TessaryMessageEvent::peer),
                   json::field("msg", &TessaryMessageEvent::msg));
};

/// White space collapsed to single spaces and cut to 300 characters; none when nothing is left.
/// Texts from the peer and error texts pass through it before a session event carries them.
std::optional<std::string> normalize_peer_text(std::string_view text);

/// The "failed" link event, with the profile of the node at that moment.
LinkEvent link_failed_event(std::optional<std::string> peer, p2p::ConnectFailure failure,
                            const p2p::NetworkProfile& profile);

}  // namespace pelmora::remote
