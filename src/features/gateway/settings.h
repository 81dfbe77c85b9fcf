#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/time.h"
#include "core/net/headers.h"
#include "core/net/network_access.h"
#include "core/platform/local_time.h"
#include "features/gateway/log/calendar.h"

namespace pelmora::gateway {

inline constexpr std::string_view kLogTag = "codex-proxy";

struct GatewaySettings {
  static constexpr std::size_t kMiB = 1024 * 1024;

  /// The request log, a file a day; none keeps no log.
  std::optional<Path> log_folder;
  /// Where the usage rollups of the log are kept.
  std::optional<Path> data_folder;
  /// The user's time zone, which dates the log.
  UtcOffset utc_offset = platform::utc_offset;

  net::NetworkAccess network;
  /// Tells the service who is calling. A relay of the user's never gets it.
  net::Headers client_identity;
  /// Relays on this domain or below it are the service's own, and are asked what they can do.
  std::string service_domain;
  /// DeepSeek's API, where the gateway compacts conversations itself.
  std::string deepseek_origin;
  /// Its sign-in file may hold the token of an earlier run.
  std::optional<Path> codex_home;
  /// Where a start that names no port listens; 0 lets the system choose.
  std::uint16_t default_port = 0;

  /// The largest body that a tool may send.
  std::size_t max_body_size = 256 * kMiB;
  /// The largest that the service takes, before compression.
  std::size_t max_service_body_size = 64 * kMiB;
  /// How long DeepSeek may take to write a compaction's summary.
  Duration compaction_deadline = 180s;
  /// How long requests under way may go on after a stop.
  Duration drain_limit = 2s;
};

}  // namespace pelmora::gateway
