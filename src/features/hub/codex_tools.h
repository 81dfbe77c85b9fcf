#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "core/net/network_access.h"
#include "features/codex/config/codex_config.h"
#include "features/codex/toml/document.h"
#include "features/hub/hub_relay.h"
#include "features/hub/team_tools.h"

namespace pelmora::hub {

/// The answer of `sync_hub_codex_tools`.
struct HubToolsStatus {
  bool installed = true;
  bool directory_synced = false;
  std::uint64_t source_count = 0;
  std::vector<std::string> prompt_names;

  static constexpr auto json =
      record("HubToolsStatus", field("installed", &HubToolsStatus::installed),
             field("directorySynced", &HubToolsStatus::directory_synced),
             field("sourceCount", &HubToolsStatus::source_count),
             field("promptNames", &HubToolsStatus::prompt_names));
};

/// What the entry in config.toml names, besides the key.
struct HubEntrySettings {
  /// This program, which Codex starts with "--hub-mcp".
  Path program;
  /// The primary hub endpoint, the one URL that the server accepts.
  std::string relay_url;
  /// The desktop's route state file and whether it is the development identity's.
  Path route_state_path;
  bool route_state_dev = false;
};

/// Whether a table of `mcp_servers` is ours: its env holds MORAPEL_HUB_MANAGED = "1". With
/// `accept_legacy`, an older entry without that mark counts when it starts "--hub-mcp" with both
/// hub variables.
bool hub_entry_is_managed(const toml::Value& entry, bool accept_legacy);

/// Writes our `mcp_servers.morapel_hub` entry with `api_key`, and drops an older entry of ours.
Result<> hub_mcp_install_config(toml::Document& document, const HubEntrySettings& settings,
                                std::string_view api_key);
/// Removes our entries, and `mcp_servers` when nothing is left in it. Never fails.
Result<> hub_mcp_remove_config(toml::Document& document);

/// Registers the team query tools in Codex: the MCP server entry in config.toml and the prompt
/// files, and removes them again. Touches only what it wrote. Thread-safe.
class HubCodexTools {
 public:
  /// `program` is none when this program's path is unknown.
  HubCodexTools(const codex::CodexConfig& codex, HubEndpoints endpoints,
                std::optional<Path> program, Path route_state_path, bool route_state_dev,
                net::NetworkAccess network, HubRelay::RouteOrigin route_origin);

  /// Writes the entry with `api_key`, then refreshes the prompt files from the team directory;
  /// a directory that cannot be fetched leaves the prompts as they are.
  Result<HubToolsStatus> sync(const std::string& api_key) const;
  /// Removes the entry and the prompt files of ours.
  Result<> cleanup() const;

 private:
  const codex::CodexConfig& codex_;
  const HubEndpoints endpoints_;
  const std::optional<Path> program_;
  const Path route_state_path_;
  const bool route_state_dev_;
  const net::NetworkAccess network_;
  const HubRelay::RouteOrigin route_origin_;
  /// The endpoint in use is this process's, as in the server that Codex starts: a switch to the
  /// backup holds for the next sync, and its report is not cut off when a sync ends.
  const std::shared_ptr<HubRelayState> relay_state_ = std::make_shared<HubRelayState>();
};

}  // namespace pelmora::hub
