#pragma once

// The text of the catalog file that we point Codex to: the official catalog (or the built-in
// template) with the relays' models added, the user's choice of listed models and the windows.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/json/value.h"

namespace pelmora::codex {

/// The catalog of the Codex release that we support, as its executable holds it. The build cuts
/// it out of the pinned npm package.
extern const std::string_view kBuiltinCatalogTemplate;

/// The name under which the catalog falls back to the built-in template.
inline constexpr std::string_view kBuiltinTemplateName = "codex-0.154.0-r1";

struct CatalogReasoning {
  std::vector<std::string> levels;
  std::string default_level;
};

/// One relay model to add, as the entry "<relayKey>--<model>".
struct CatalogAddedModel {
  std::string relay_key;
  std::string relay_label;
  std::string model;
  std::optional<CatalogReasoning> reasoning;
};

/// Model name to window, in tokens.
using WindowOverrides = std::map<std::string, std::int64_t, std::less<>>;

/// Whether `slug` is one that we add: "--" with something before and after it.
bool is_added_slug(std::string_view slug);

/// The catalog of the Codex release that we support, every entry with its instructions.
Result<json::Value> codex_catalog_load_builtin_template();

/// The new catalog as compact JSON. `source` is not changed. An empty `visible` list means none.
Result<std::string> codex_catalog_build_from_official(const json::Value& source,
                                                      const std::vector<CatalogAddedModel>& added,
                                                      const WindowOverrides& windows,
                                                      const std::vector<std::string>& visible);

/// One relay's models: the defaults when asked for, then the custom ones; trimmed, each once.
std::vector<CatalogAddedModel> codex_catalog_collect_models(
    std::string_view relay_key, std::string_view relay_label, bool include_default_models,
    const std::vector<std::string>& default_models, const std::vector<std::string>& custom_models);

/// The listed base slugs of `next` that `previous` did not list. Empty when either is unreadable.
std::vector<std::string> codex_catalog_added_model_slugs(std::optional<std::string_view> previous,
                                                         std::string_view next);

}  // namespace pelmora::codex
