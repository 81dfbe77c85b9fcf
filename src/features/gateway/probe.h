#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "features/gateway/gateway.h"

namespace pelmora::gateway {

struct CodexProxyDiagnosis {
  bool proxy_running = false;
  /// The probe got no answer at all; `detail` says why.
  bool local_unreachable = false;
  std::optional<int> status;
  std::optional<std::string> failure;
  std::optional<std::string> gate;
  std::optional<std::string> error_type;
  /// The start of an error's body.
  std::optional<std::string> detail;
  std::optional<std::string> request_id;
  /// The gateway's own record of its last failure.
  std::optional<std::string> raw_error;

  static constexpr auto json = record(
      "CodexProxyDiagnosis", field("proxyRunning", &CodexProxyDiagnosis::proxy_running),
      field("localUnreachable", &CodexProxyDiagnosis::local_unreachable),
      field("status", &CodexProxyDiagnosis::status),
      field("failure", &CodexProxyDiagnosis::failure), field("gate", &CodexProxyDiagnosis::gate),
      field("errorType", &CodexProxyDiagnosis::error_type),
      field("detail", &CodexProxyDiagnosis::detail),
      field("requestId", &CodexProxyDiagnosis::request_id),
      field("rawError", &CodexProxyDiagnosis::raw_error));
};

/// Finds out whether a turn with this model would succeed now, by sending a tiny one through the
/// gateway as Codex would. Blocks for up to a minute.
CodexProxyDiagnosis probe_relay_via_proxy(const Gateway& gateway, std::string_view model,
                                          std::stop_token stop);

}  // namespace pelmora::gateway
