#include "features/codex/config/config_digest.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/url.h"
#include "core/store/files.h"
#include "features/codex/config/context_window.h"
#include "features/codex/config/masking.h"
#include "features/codex/config/settings.h"

namespace pelmora::codex {
namespace {

/// The keys and sections that the digest interprets. The rest it only lists.
constexpr auto kKnownKeys = std::to_array<std::string_view>(
    {kSelectedProviderKey, kProvidersKey, kModelKey, kEffortKey, kContextWindowKey, kAutoCompactKey,
     kCatalogKey, "service_tier", "disable_response_storage", "approval_policy", "sandbox_mode",
     "projects", "mcp_servers", "plugins", "skills", "notify", "features"});

/// Marks a skill's folder as installed by the skill hub.
constexpr std::string_view kSkillOwnerMarker = ".pelmora-skill.json";
/// Between the relay's label and the model in the display name of an injected model.
constexpr std::string_view kRelayLabelSeparator = " · ";

bool is_enabled(const toml::Value& entry) {
  return entry.boolean().value_or(entry["enabled"].boolean().value_or(true));
}

CodexRouteDigest digest_route(const LinkState& state) {
  const toml::Value& provider = selected_provider(state.config);
  const auto id = state.config[kSelectedProviderKey].text();
  const auto base_url = provider["base_url"].text();
  const auto url = net::Url::parse(base_url.value_or(""));
  const auto local_port = url && url->is_loopback() ? url->port() : std::nullopt;
  const bool is_official = !id || (id == kOfficialProviderId && !provider.exists());

  CodexRouteDigest route{
      .owner = provider_owner(provider).value_or(is_official ? "official" : "thirdParty"),
      .provider_id = id,
      .provider_name = provider["name"].text(),
      .base_url = base_url.transform(mask_parameters),
      .target = local_port ? "localProxy" : "remote",
      .local_port = local_port,
      .has_bearer_token = has_bearer_token(provider),
      .requires_openai_auth = provider["requires_openai_auth"].boolean(),
      .wire_api = provider["wire_api"].text(),
      .auth_mode = state.auth.mode(),
      .has_auth_api_key = state.auth.api_key().has_value(),
      .link_drift = state.drift(),
  };
  for (const auto& [other, entry] : state.config[kProvidersKey].members()) {
    if (other != id) route.other_providers.push_back(other);
  }
  return route;
}

std::optional<CodexCatalogState> digest_catalog(const LinkState& state) {
  const auto pointer = state.config[kCatalogKey].text();
  if (!pointer) return std::nullopt;
  const json::Value root =
      json::parse(read_file(state.home / to_path(*pointer)).value_or("")).value_or(json::Value());

  CodexCatalogState catalog{.path = *pointer,
                            .ours = uses_own_catalog(state.config),
                            .readable = root["models"].as_array() != nullptr,
                            .total = root["models"].elements().size()};
  if (!catalog.ours) return catalog;
  for (const json::Value& entry : root["models"].elements()) {
    const auto model = injected_model_name(entry["slug"].as_string().value_or(""));
    if (!model) continue;
    ++catalog.injected;
    const auto label = strip_suffix(entry["display_name"].as_string().value_or(""),
                                    std::string(kRelayLabelSeparator).append(*model));
    if (label && std::ranges::count(catalog.relay_labels, *label) == 0) {
      catalog.relay_labels.emplace_back(*label);
    }
  }
  return catalog;
}

CodexModelSettings digest_model(const LinkState& state) {
  const toml::Document& config = state.config;
  const auto tier = config["service_tier"].text();
  return {
      .model = config[kModelKey].text(),
      .reasoning_effort = config[kEffortKey].text(),
      .context_window = config[kContextWindowKey].integer(),
      .auto_compact_limit = config[kAutoCompactKey].integer(),
      .service_tier = tier,
      .service_tier_is_faster = tier == "fast" || tier == "priority" || tier == "ultrafast",
      .disable_response_storage = config["disable_response_storage"].boolean(),
      .approval_policy = config["approval_policy"].text(),
      .sandbox_mode = config["sandbox_mode"].text(),
      .catalog = digest_catalog(state),
      .billing_threshold = kBillingThreshold,
  };
}

std::vector<McpServerEntry> mcp_servers(const toml::Value& section) {
  std::vector<McpServerEntry> servers;
  for (const auto& [name, entry] : section.members()) {
    servers.push_back({.name = name,
                       .command = entry["command"].text().transform(mask_parameters),
                       .enabled = entry["enabled"].boolean().value_or(true),
                       .managed = name == "morapel_hub" || name == "ask_teammate"});
  }
  return servers;
}

std::vector<ConfigToggleEntry> toggles(const toml::Value& section) {
  std::vector<ConfigToggleEntry> entries;
  for (const auto& [name, entry] : section.members()) entries.push_back({name, is_enabled(entry)});
  return entries;
}

/// A skill is named outright, or by the path of its folder or of its SKILL.md.
std::vector<ConfigToggleEntry> skills(const toml::Value& section) {
  std::vector<ConfigToggleEntry> entries;
  for (const toml::Value& entry : section["config"].elements()) {
    Path folder = to_path(entry["path"].text().value_or(""));
    if (!folder.has_filename() || folder.filename() == "SKILL.md") folder = folder.parent_path();
    std::error_code ignored;
    entries.push_back({.name = entry["name"].text().value_or(to_utf8(folder.filename())),
                       .enabled = is_enabled(entry),
                       .managed = !folder.empty() &&
                                  std::filesystem::exists(folder / kSkillOwnerMarker, ignored)});
  }
  return entries;
}

std::optional<std::string> command_line(const toml::Value& command) {
  std::vector<std::string> words;
  for (const toml::Value& word : command.elements()) words.push_back(word.text().value_or(""));
  return non_blank(mask_parameters(command.text().value_or(join(words, " "))));
}

CodexConfigScope digest_scope(const toml::Document& config) {
  CodexConfigScope scope{.trusted_projects = project_trust_entries(config),
                         .mcp_servers = mcp_servers(config["mcp_servers"]),
                         .plugins = toggles(config["plugins"]),
                         .skills = skills(config["skills"]),
                         .notify = command_line(config["notify"]),
                         .features = toggles(config["features"])};
  for (const auto& [key, value] : config.root().members()) {
    if (std::ranges::count(kKnownKeys, key) > 0) continue;
    (value.is_table() ? scope.other_sections : scope.other_top_keys).push_back(key);
  }
  return scope;
}

/// Found by a trial run of the real edits, so the plan cannot drift from them.
std::vector<ConfigResetItem> reset_removals(const LinkState& state,
                                            const std::optional<CodexCatalogState>& catalog) {
  const AppliedSnapshot applied = state.applied.value_or(AppliedSnapshot{});
  toml::Document config = state.config;
  if (!remove_relay(config, applied)) return {};
  const json::Value auth_before = state.auth.members;
  const json::Value auth_after = auth_without_relay(state.auth, applied);

  std::vector<std::string> keys;
  for (const std::string_view key : {kSelectedProviderKey, kModelKey, kContextWindowKey}) {
    if (config[key] != state.config[key]) keys.emplace_back(key);
  }
  std::vector<std::string> members;
  for (const std::string_view key : {kApiKeyMember, kAuthModeMember}) {
    if (auth_after[key] != auth_before[key]) members.emplace_back(key);
  }

  std::vector<ConfigResetItem> items;
  const auto add = [&](std::string code, const std::vector<std::string>& names) {
    if (!names.empty()) items.push_back({std::move(code), names.size(), join(names, "、")});
  };
  add("provider", own_provider_ids(state.config));
  add("topKeys", keys);
  if (catalog && catalog->ours)
    items.push_back({.code = "modelCatalog", .count = catalog->injected});
  add("authFields", members);
  if (!items.empty()) items.push_back({.code = "service"});
  return items;
}

std::vector<ConfigResetItem> reset_keeps(const toml::Document& config,
                                         const CodexConfigScope& scope) {
  std::vector<ConfigResetItem> items;
  const auto add = [&](std::string code, std::size_t count) {
    if (count > 0) items.push_back({.code = std::move(code), .count = count});
  };
  add("trustedProjects", scope.trusted_projects.size());
  add("mcpServers", static_cast<std::size_t>(
                        std::ranges::count(scope.mcp_servers, false, &McpServerEntry::managed)));
  add("plugins", scope.plugins.size());
  add("skills", scope.skills.size());
  add("otherProviders", config[kProvidersKey].members().size() - own_provider_ids(config).size());
  if (scope.notify) items.push_back({.code = "notify"});
  add("otherSettings", scope.other_sections.size() + scope.other_top_keys.size());
  items.push_back({.code = "sessions"});
  return items;
}

}  // namespace

std::vector<TrustedProjectEntry> project_trust_entries(const toml::Document& config) {
  std::vector<TrustedProjectEntry> entries;
  for (const auto& [path, entry] : config["projects"].members()) {
    entries.push_back({path, entry["trust_level"].text()});
  }
  return entries;
}

CodexConfigDigest digest_config(const LinkState& state) {
  CodexConfigDigest digest{.parsed = !state.config_error,
                           .route = digest_route(state),
                           .model = digest_model(state),
                           .scope = digest_scope(state.config)};
  if (digest.parsed) {
    digest.reset.removes = reset_removals(state, digest.model.catalog);
    digest.reset.keeps = reset_keeps(state.config, digest.scope);
    digest.reset.available = !digest.reset.removes.empty();
  }
  return digest;
}

}  // namespace pelmora::codex
