#include "features/codex/config/settings.h"

#include "core/base/text.h"
#include "core/product/product.h"
#include "core/store/files.h"
#include "features/codex/toml/parser.h"

namespace pelmora::codex {

const toml::Value& selected_provider(const toml::Document& config) {
  const auto id = config[kSelectedProviderKey].text();
  static const toml::Value kNone;
  return id ? config[kProvidersKey][*id] : kNone;
}

std::optional<std::string> provider_owner(const toml::Value& provider) {
  return provider["http_headers"][kClientHeader].text();
}

bool is_own_provider(const toml::Value& provider) {
  return provider_owner(provider) == kDesktopClient;
}

std::vector<std::string> own_provider_ids(const toml::Document& config) {
  std::vector<std::string> ids;
  for (const auto& [id, provider] : config[kProvidersKey].members()) {
    if (is_own_provider(provider)) ids.push_back(id);
  }
  return ids;
}

bool has_bearer_token(const toml::Value& provider) {
  return non_blank(provider[kBearerTokenKey].text()).has_value();
}

bool codex_config_targets_desktop_client(const CodexConfig& config) {
  const auto document = config.read();
  return document && is_own_provider(selected_provider(*document));
}

bool uses_own_catalog(const toml::Document& config) {
  // By name alone: the home may have been moved, or be reached through a link.
  const std::string pointer = config[kCatalogKey].text().value_or("");
  return pointer.substr(pointer.find_last_of("/\\") + 1) == kCatalogFile;
}

Result<> remove_own_catalog_files(const Path& home) {
  TRY(remove_file(home / kCatalogFile));
  return remove_file(home / kCatalogMetaFile);
}

std::optional<std::string_view> injected_model_name(std::string_view slug) {
  const auto parts = split_once(slug, "--");
  if (!parts || parts->first.empty() || parts->second.empty()) return std::nullopt;
  return parts->second;
}

ConfigModelDefaults parse_config_model_defaults(std::string_view text) {
  const toml::Value root = toml::parse(text).value_or(toml::Value());
  const auto unless_blank = [&](std::string_view key) {
    return non_blank(root[key].text()) ? root[key].text() : std::nullopt;
  };
  return {unless_blank(kModelKey), unless_blank(kEffortKey)};
}

}  // namespace pelmora::codex
