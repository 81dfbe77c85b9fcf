#pragma once

// The local gateway serves HTTP streams, not WebSocket. This finds a provider entry that would try
// WebSocket on it, and turns that off.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/json/record.h"
#include "features/codex/config/codex_config.h"

namespace pelmora::codex {

/// One run of the local gateway.
struct GatewayRun {
  std::uint16_t port = 0;
  /// Differs from start to start.
  std::string generation;
  /// It has refused a WebSocket attempt since Codex was last restarted.
  bool rejected_websocket = false;
};

/// The present run; none while the gateway is stopped. Called from any thread.
using GatewayProbe = std::function<std::optional<GatewayRun>()>;

struct CodexTransportNotice {
  std::string provider_id;
  std::string provider_name;
  bool websocket_enabled = false;
  bool request_rejected = false;
  std::string generation;
  std::string expected_hash;

  static constexpr auto json =
      record("CodexTransportNotice", field("providerId", &CodexTransportNotice::provider_id),
             field("providerName", &CodexTransportNotice::provider_name),
             field("websocketEnabled", &CodexTransportNotice::websocket_enabled),
             field("requestRejected", &CodexTransportNotice::request_rejected),
             field("generation", &CodexTransportNotice::generation),
             field("expectedHash", &CodexTransportNotice::expected_hash));
};

/// None unless the selected provider points at the running gateway and something is amiss.
Result<std::optional<CodexTransportNotice>> read_codex_transport_notice(
    const CodexConfig& codex, const GatewayProbe& gateway);

/// Sets `supports_websockets = false`, provided that the file, the provider and the gateway are
/// still those of the notice. True when it changed the file. A failure is a "transport_…" code.
Result<bool> repair_codex_http_transport(const CodexConfig& codex, const GatewayProbe& gateway,
                                         std::string_view expected_hash,
                                         std::string_view provider_id, std::string_view generation);

}  // namespace pelmora::codex
