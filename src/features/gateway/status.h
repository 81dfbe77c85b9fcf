#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"

namespace pelmora::gateway {

/// As it is constructed, it says that no gateway runs.
struct CodexProxyStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
  /// What tools must send as their bearer token.
  std::optional<std::string> local_token;
  /// New at each start, so a change means that the routes must be set again.
  std::optional<std::string> generation;
  bool upstream_configured = false;
  std::uint64_t requests_total = 0;
  std::uint32_t requests_active = 0;
  std::optional<std::uint32_t> max_concurrency;

  static constexpr auto json = record(
      "CodexProxyStatus", field("running", &CodexProxyStatus::running),
      field("port", &CodexProxyStatus::port), field("localToken", &CodexProxyStatus::local_token),
      field("generation", &CodexProxyStatus::generation),
      field("upstreamConfigured", &CodexProxyStatus::upstream_configured),
      field("requestsTotal", &CodexProxyStatus::requests_total),
      field("requestsActive", &CodexProxyStatus::requests_active),
      field("maxConcurrency", &CodexProxyStatus::max_concurrency));
};

}  // namespace pelmora::gateway
