#pragma once

// What config.toml says about providers and models, and which of it is ours.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/codex/config/codex_config.h"

namespace pelmora::codex {

/// The id under which we write our provider entry.
inline constexpr std::string_view kProviderId = "custom";
/// The provider that is built into Codex.
inline constexpr std::string_view kOfficialProviderId = "openai";

inline constexpr std::string_view kProvidersKey = "model_providers";
inline constexpr std::string_view kSelectedProviderKey = "model_provider";
inline constexpr std::string_view kBearerTokenKey = "experimental_bearer_token";
inline constexpr std::string_view kModelKey = "model";
inline constexpr std::string_view kEffortKey = "model_reasoning_effort";
inline constexpr std::string_view kContextWindowKey = "model_context_window";
inline constexpr std::string_view kAutoCompactKey = "model_auto_compact_token_limit";
inline constexpr std::string_view kCatalogKey = "model_catalog_json";
inline constexpr std::string_view kProfileKey = "profile";

/// The entry that `model_provider` names; absent when there is none.
const toml::Value& selected_provider(const toml::Document& config);

/// The client that a provider entry says it was written by.
std::optional<std::string> provider_owner(const toml::Value& provider);
bool is_own_provider(const toml::Value& provider);
std::vector<std::string> own_provider_ids(const toml::Document& config);
bool has_bearer_token(const toml::Value& provider);

/// Whether the selected provider is ours. False when the file cannot be read.
bool codex_config_targets_desktop_client(const CodexConfig& config);

/// Whether `model_catalog_json` points at the catalog that we write.
bool uses_own_catalog(const toml::Document& config);

/// Deletes our catalog and its meta file. Remove the pointer first: Codex does not start while
/// that names a missing file.
Result<> remove_own_catalog_files(const Path& home);

/// The model's own name, when `slug` is a catalog entry that we add for a relay: "key--model".
std::optional<std::string_view> injected_model_name(std::string_view slug);

struct ConfigModelDefaults {
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

/// Each as written, unless it is blank. Both are absent when `text` is not TOML.
ConfigModelDefaults parse_config_model_defaults(std::string_view text);

}  // namespace pelmora::codex
