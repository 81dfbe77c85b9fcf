#include "features/codex/config/relay_status.h"

#include "core/platform/folders.h"
#include "features/codex/config/settings.h"

namespace pelmora::codex {

Result<LinkState> LinkState::read(const CodexConfig& codex) {
  LinkState state{.home = TRY(codex.home())};
  if (auto document = codex.read()) {
    state.config = std::move(*document);
  } else {
    state.config_error = document.error();
  }
  if (auto file = AuthFile::read(state.home)) {
    state.auth = std::move(*file);
  } else {
    state.auth_error = file.error();
  }
  state.applied = read_applied_snapshot(state.home);
  return state;
}

bool LinkState::has_api_key() const {
  return has_bearer_token(selected_provider(config)) || auth.api_key();
}

std::vector<std::string> LinkState::drift() const {
  std::vector<std::string> codes;
  if (!applied || config_error) return codes;
  if (config[kSelectedProviderKey].text() != kProviderId) codes.push_back("modelProviderMismatch");

  const toml::Value& entry = config[kProvidersKey][kProviderId];
  if (!entry.is_table()) {
    codes.push_back("providerMissing");
    return codes;
  }
  if (entry["base_url"].text() != applied->relay.base_url) codes.push_back("baseUrlMismatch");
  if (entry[kBearerTokenKey].text() != applied->relay.api_key) {
    codes.push_back("bearerTokenMismatch");
  }
  return codes;
}

Result<RelayStatus> inspect_codex_relay_link(const CodexConfig& codex) {
  const LinkState state = TRY(LinkState::read(codex));
  const toml::Value& provider = selected_provider(state.config);
  return RelayStatus{
      .active_provider = state.config[kSelectedProviderKey].text(),
      .base_url = provider["base_url"].text(),
      .has_api_key = state.has_api_key(),
      .config_path = to_utf8(state.home / kConfigFile),
      .auth_path = to_utf8(state.home / kAuthFile),
      .applied_via = state.applied ? state.applied->relay.via : std::nullopt,
      .config_owner = provider_owner(provider),
      .third_party_switcher = find_cc_switch_database(codex.environment()).has_value(),
      .config_readable = !state.config_error,
      .link_drift = state.drift(),
  };
}

std::optional<Path> find_cc_switch_database(const platform::Environment& environment) {
  const auto home = platform::home_folder(environment);
  if (!home) return std::nullopt;
  const Path database = *home / ".cc-switch" / "cc-switch.db";
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(database, ignored)) return std::nullopt;
  return database;
}

}  // namespace pelmora::codex
