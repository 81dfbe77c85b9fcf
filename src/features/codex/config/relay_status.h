#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/codex/config/codex_config.h"
#include "features/codex/config/relay_edits.h"

namespace pelmora::codex {

/// Where Codex's files point, and whether that is still what was applied.
struct RelayStatus {
  std::optional<std::string> active_provider;
  std::optional<std::string> base_url;
  bool has_api_key = false;
  std::string config_path;
  std::string auth_path;
  std::optional<std::string> applied_via;
  /// Only an apply fills this.
  std::vector<ConfigChange> config_changes;
  std::optional<std::string> config_owner;
  bool third_party_switcher = false;
  bool config_readable = false;
  std::vector<std::string> link_drift;

  static constexpr auto json = record(
      "RelayStatus", field("activeProvider", &RelayStatus::active_provider),
      field("baseUrl", &RelayStatus::base_url), field("hasApiKey", &RelayStatus::has_api_key),
      field("configPath", &RelayStatus::config_path), field("authPath", &RelayStatus::auth_path),
      field("appliedVia", &RelayStatus::applied_via),
      field("configChanges", &RelayStatus::config_changes),
      field("configOwner", &RelayStatus::config_owner),
      field("thirdPartySwitcher", &RelayStatus::third_party_switcher),
      field("configReadable", &RelayStatus::config_readable),
      field("linkDrift", &RelayStatus::link_drift));
};

/// The three files of the link, each as far as it could be read.
struct LinkState {
  Path home;
  /// Empty when there is a `config_error`.
  toml::Document config;
  std::optional<CodexConfigEditError> config_error;
  /// Empty when there is an `auth_error`.
  AuthFile auth;
  std::optional<Error> auth_error;
  std::optional<AppliedSnapshot> applied;

  /// Fails only when there is no Codex home.
  static Result<LinkState> read(const CodexConfig& codex);

  bool has_api_key() const;
  /// How config.toml differs from what was applied. Empty when either is unknown.
  std::vector<std::string> drift() const;
};

Result<RelayStatus> inspect_codex_relay_link(const CodexConfig& codex);

/// The database of the provider switcher cc-switch, when the user has one.
std::optional<Path> find_cc_switch_database(const platform::Environment& environment);

}  // namespace pelmora::codex
