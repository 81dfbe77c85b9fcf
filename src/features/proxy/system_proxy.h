#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"
#include "core/platform/environment.h"

namespace pelmora::proxy {

/// The only scope of settings there is: the current user's.
inline constexpr std::string_view kCurrentUserScope = "HKCU";

/// The automatic configuration of one scope of settings.
struct AutoProxyState {
  std::string service;
  std::string url;
  bool enabled = false;

  bool operator==(const AutoProxyState&) const = default;

  static constexpr auto json =
      record("AutoProxyState", field("service", &AutoProxyState::service),
             field("url", &AutoProxyState::url), field("enabled", &AutoProxyState::enabled));
};

/// One scope of proxy settings as it was: its automatic configuration, the raw values that a
/// restore writes back, and whether any other proxy mechanism was in force.
struct SystemProxySnapshot {
  AutoProxyState auto_proxy;
  std::optional<json::Object> fields;
  bool foreign_enabled = false;

  bool operator==(const SystemProxySnapshot&) const = default;

  static constexpr auto json =
      record("Snapshot", field("auto", &SystemProxySnapshot::auto_proxy),
             field("fields", &SystemProxySnapshot::fields),
             field("foreign_enabled", &SystemProxySnapshot::foreign_enabled));
};

/// The journal of a takeover of the system's proxy, "system-proxy-v2.json".
struct SystemProxyJournal {
  std::uint32_t version = 2;
  std::string pac_url;
  std::vector<SystemProxySnapshot> previous;

  bool operator==(const SystemProxyJournal&) const = default;

  static constexpr auto json = record("Record", field("version", &SystemProxyJournal::version),
                                      field("pac_url", &SystemProxyJournal::pac_url),
                                      field("previous", &SystemProxyJournal::previous));
};

/// The journal of earlier versions, "system-proxy.json". Only ever read.
struct LegacySystemProxyJournal {
  std::string pac_url;
  std::vector<AutoProxyState> previous;

  static constexpr auto json =
      record("SystemProxyRecord", field("pacUrl", &LegacySystemProxyJournal::pac_url),
             field("previous", &LegacySystemProxyJournal::previous));
};

/// What kind of proxy the user's settings use, and whether it is our own takeover.
struct SystemProxyInfo {
  /// The settings could be read.
  bool probed = false;
  /// An automatic configuration that is not ours is on.
  bool pac = false;
  /// Another proxy mechanism is in force.
  bool fixed = false;
  bool ours = false;
  /// The first foreign automatic configuration.
  std::optional<std::string> pac_url;

  bool operator==(const SystemProxyInfo&) const = default;

  static constexpr auto json =
      record("SystemProxyInfo", field("probed", &SystemProxyInfo::probed),
             field("pac", &SystemProxyInfo::pac), field("fixed", &SystemProxyInfo::fixed),
             field("ours", &SystemProxyInfo::ours), field("pacUrl", &SystemProxyInfo::pac_url));
};

/// The interpreted view of an "AutoConfigURL" value: on when it holds more than white space.
AutoProxyState auto_proxy_state_from_settings(const std::optional<std::string>& value);

/// The settings of `scope`, which must be exactly "HKCU".
Result<SystemProxySnapshot> read_system_proxy_settings(std::string_view scope,
                                                       const platform::Environment& environment);

/// The snapshots of every scope: always one.
Result<std::vector<SystemProxySnapshot>> list_system_proxy_snapshots(
    const platform::Environment& environment);

/// Writes the automatic configuration of `wanted`, if the settings still equal `expected`, and
/// tells the programs that read them. A refusal changes nothing.
Result<> restore_system_proxy_settings(const SystemProxySnapshot& expected,
                                       const SystemProxySnapshot& wanted,
                                       const platform::Environment& environment);

/// Reads the settings and our journals; changes nothing and never fails.
SystemProxyInfo inspect_system_proxy_ownership(const platform::Environment& environment);

}  // namespace pelmora::proxy
