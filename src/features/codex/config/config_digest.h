#pragma once

// config.toml, interpreted for the user.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "features/codex/config/relay_status.h"

namespace pelmora::codex {

/// Where model requests go.
struct CodexRouteDigest {
  /// The client that wrote the entry, else "thirdParty", or "official" without a provider.
  std::string owner;
  std::optional<std::string> provider_id;
  std::optional<std::string> provider_name;
  std::optional<std::string> base_url;
  /// "localProxy" or "remote".
  std::string target;
  std::optional<std::uint16_t> local_port;
  bool has_bearer_token = false;
  std::optional<bool> requires_openai_auth;
  std::optional<std::string> wire_api;
  std::optional<std::string> auth_mode;
  bool has_auth_api_key = false;
  std::vector<std::string> other_providers;
  std::vector<std::string> link_drift;

  static constexpr auto json = record(
      "CodexRouteDigest", field("owner", &CodexRouteDigest::owner),
      field("providerId", &CodexRouteDigest::provider_id),
      field("providerName", &CodexRouteDigest::provider_name),
      field("baseUrl", &CodexRouteDigest::base_url), field("target", &CodexRouteDigest::target),
      field("localPort", &CodexRouteDigest::local_port),
      field("hasBearerToken", &CodexRouteDigest::has_bearer_token),
      field("requiresOpenaiAuth", &CodexRouteDigest::requires_openai_auth),
      field("wireApi", &CodexRouteDigest::wire_api),
      field("authMode", &CodexRouteDigest::auth_mode),
      field("hasAuthApiKey", &CodexRouteDigest::has_auth_api_key),
      field("otherProviders", &CodexRouteDigest::other_providers),
      field("linkDrift", &CodexRouteDigest::link_drift));
};

struct CodexCatalogState {
  std::string path;
  bool ours = false;
  bool readable = false;
  std::uint64_t total = 0;
  std::uint64_t injected = 0;
  std::vector<std::string> relay_labels;

  static constexpr auto json = record(
      "CodexCatalogState", field("path", &CodexCatalogState::path),
      field("ours", &CodexCatalogState::ours), field("readable", &CodexCatalogState::readable),
      field("total", &CodexCatalogState::total), field("injected", &CodexCatalogState::injected),
      field("relayLabels", &CodexCatalogState::relay_labels));
};

struct CodexModelSettings {
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  std::optional<std::int64_t> context_window;
  std::optional<std::int64_t> auto_compact_limit;
  std::optional<std::string> service_tier;
  bool service_tier_is_faster = false;
  std::optional<bool> disable_response_storage;
  std::optional<std::string> approval_policy;
  std::optional<std::string> sandbox_mode;
  std::optional<CodexCatalogState> catalog;
  std::int64_t billing_threshold = 0;

  static constexpr auto json =
      record("CodexModelSettings", field("model", &CodexModelSettings::model),
             field("reasoningEffort", &CodexModelSettings::reasoning_effort),
             field("contextWindow", &CodexModelSettings::context_window),
             field("autoCompactLimit", &CodexModelSettings::auto_compact_limit),
             field("serviceTier", &CodexModelSettings::service_tier),
             field("serviceTierIsFaster", &CodexModelSettings::service_tier_is_faster),
             field("disableResponseStorage", &CodexModelSettings::disable_response_storage),
             field("approvalPolicy", &CodexModelSettings::approval_policy),
             field("sandboxMode", &CodexModelSettings::sandbox_mode),
             field("catalog", &CodexModelSettings::catalog),
             field("billingThreshold", &CodexModelSettings::billing_threshold));
};

struct TrustedProjectEntry {
  std::string path;
  std::optional<std::string> trust_level;

  static constexpr auto json =
      record("TrustedProjectEntry", field("path", &TrustedProjectEntry::path),
             field("trustLevel", &TrustedProjectEntry::trust_level));
};

struct McpServerEntry {
  std::string name;
  std::optional<std::string> command;
  bool enabled = false;
  bool managed = false;

  static constexpr auto json =
      record("McpServerEntry", field("name", &McpServerEntry::name),
             field("command", &McpServerEntry::command), field("enabled", &McpServerEntry::enabled),
             field("managed", &McpServerEntry::managed));
};

struct ConfigToggleEntry {
  std::string name;
  bool enabled = false;
  bool managed = false;

  static constexpr auto json = record("ConfigToggleEntry", field("name", &ConfigToggleEntry::name),
                                      field("enabled", &ConfigToggleEntry::enabled),
                                      field("managed", &ConfigToggleEntry::managed));
};

/// What else the user has set up, in the file's order.
struct CodexConfigScope {
  std::vector<TrustedProjectEntry> trusted_projects;
  std::vector<McpServerEntry> mcp_servers;
  std::vector<ConfigToggleEntry> plugins;
  std::vector<ConfigToggleEntry> skills;
  std::optional<std::string> notify;
  std::vector<ConfigToggleEntry> features;
  std::vector<std::string> other_sections;
  std::vector<std::string> other_top_keys;

  static constexpr auto json = record(
      "CodexConfigScope", field("trustedProjects", &CodexConfigScope::trusted_projects),
      field("mcpServers", &CodexConfigScope::mcp_servers),
      field("plugins", &CodexConfigScope::plugins), field("skills", &CodexConfigScope::skills),
      field("notify", &CodexConfigScope::notify), field("features", &CodexConfigScope::features),
      field("otherSections", &CodexConfigScope::other_sections),
      field("otherTopKeys", &CodexConfigScope::other_top_keys));
};

struct ConfigResetItem {
  std::string code;
  std::optional<std::uint64_t> count;
  std::optional<std::string> detail;

  static constexpr auto json =
      record("ConfigResetItem", field("code", &ConfigResetItem::code),
             field("count", &ConfigResetItem::count), field("detail", &ConfigResetItem::detail));
};

/// What `RelayLink::clear` would do.
struct ConfigResetPlan {
  bool available = false;
  std::vector<ConfigResetItem> removes;
  std::vector<ConfigResetItem> keeps;

  static constexpr auto json =
      record("ConfigResetPlan", field("available", &ConfigResetPlan::available),
             field("removes", &ConfigResetPlan::removes), field("keeps", &ConfigResetPlan::keeps));
};

struct CodexConfigDigest {
  bool parsed = false;
  CodexRouteDigest route;
  CodexModelSettings model;
  CodexConfigScope scope;
  ConfigResetPlan reset;

  static constexpr auto json =
      record("CodexConfigDigest", field("parsed", &CodexConfigDigest::parsed),
             field("route", &CodexConfigDigest::route), field("model", &CodexConfigDigest::model),
             field("scope", &CodexConfigDigest::scope), field("reset", &CodexConfigDigest::reset));
};

CodexConfigDigest digest_config(const LinkState& state);

/// Every entry of `[projects]`, whatever its trust level.
std::vector<TrustedProjectEntry> project_trust_entries(const toml::Document& config);

}  // namespace pelmora::codex
