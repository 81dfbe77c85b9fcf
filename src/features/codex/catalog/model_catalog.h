#pragma once

// Our model catalog in the Codex home: built from the catalog of the installed Codex, written
// beside config.toml, pointed to by `model_catalog_json` and checked through the app-server. Also
// the model menu and the windows that the UI shows.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/store/settings_store.h"
#include "features/codex/catalog/catalog_build.h"
#include "features/codex/catalog/official_catalog.h"
#include "features/codex/config/codex_config.h"
#include "features/codex/install/executables.h"

namespace pelmora::codex {

struct ModelReasoning {
  std::vector<std::string> levels;
  std::string default_level;

  static constexpr auto json = record("ModelReasoning", field("levels", &ModelReasoning::levels),
                                      field("default", &ModelReasoning::default_level));
};

/// One relay whose models go into the catalog.
struct CatalogInjectionSpec {
  std::string relay_key;
  std::string relay_label;
  bool include_default_models = false;
  std::vector<std::string> default_models;
  std::vector<std::string> custom_models;
  std::map<std::string, ModelReasoning> model_reasoning;

  static constexpr auto json = record(
      "CatalogInjectionSpec", field("relayKey", &CatalogInjectionSpec::relay_key),
      field("relayLabel", &CatalogInjectionSpec::relay_label),
      field("includeDefaultModels", &CatalogInjectionSpec::include_default_models).defaulted(),
      field("defaultModels", &CatalogInjectionSpec::default_models).defaulted(),
      field("customModels", &CatalogInjectionSpec::custom_models).defaulted(),
      field("modelReasoning", &CatalogInjectionSpec::model_reasoning).defaulted());
};

struct CatalogInjectionResult {
  std::string path;
  std::uint64_t total_models = 0;
  std::uint64_t injected = 0;
  std::vector<std::string> added_models;
  std::vector<std::uint32_t> running_app_servers;

  static constexpr auto json =
      record("CatalogInjectionResult", field("path", &CatalogInjectionResult::path),
             field("totalModels", &CatalogInjectionResult::total_models),
             field("injected", &CatalogInjectionResult::injected),
             field("addedModels", &CatalogInjectionResult::added_models),
             field("runningAppServers", &CatalogInjectionResult::running_app_servers));
};

/// Where the written catalog came from, kept in the meta file beside it.
struct CatalogSourceFingerprint {
  std::string path;
  std::uint64_t len = 0;
  std::uint64_t modified_nanos = 0;
  std::optional<std::string> fallback_version;

  bool operator==(const CatalogSourceFingerprint&) const = default;

  static constexpr auto json =
      record("CatalogSourceFingerprint", field("path", &CatalogSourceFingerprint::path),
             field("len", &CatalogSourceFingerprint::len),
             field("modifiedNanos", &CatalogSourceFingerprint::modified_nanos),
             field("fallbackVersion", &CatalogSourceFingerprint::fallback_version)
                 .defaulted()
                 .omitted_when_empty());
};

struct CatalogRefreshStatus {
  bool managed = false;
  bool refresh_needed = false;

  static constexpr auto json =
      record("CatalogRefreshStatus", field("managed", &CatalogRefreshStatus::managed),
             field("refreshNeeded", &CatalogRefreshStatus::refresh_needed));
};

/// A model of the menu that the installed Codex offers.
struct CodexModelOption {
  std::string slug;
  std::string display_name;
  std::vector<std::string> supported_reasoning_efforts;
  std::string default_reasoning_effort;
  bool is_default = false;
};

struct ModelWindowEntry {
  std::string slug;
  std::string display_name;
  std::int64_t default_window = 0;
  std::int64_t max_window = 0;
  /// Not written: set when no names were asked for, or the slug is one of them.
  bool listed = false;

  static constexpr auto json = record("ModelWindowEntry", field("slug", &ModelWindowEntry::slug),
                                      field("displayName", &ModelWindowEntry::display_name),
                                      field("defaultWindow", &ModelWindowEntry::default_window),
                                      field("maxWindow", &ModelWindowEntry::max_window));
};

struct ModelWindowsResult {
  std::vector<ModelWindowEntry> models;
  std::int64_t min_window = 272'000;

  static constexpr auto json =
      record("ModelWindowsResult", field("models", &ModelWindowsResult::models),
             field("minWindow", &ModelWindowsResult::min_window));
};

struct TessaryModelOption {
  std::string id;
  std::string name;
  std::vector<std::string> efforts;
  std::string default_effort;

  static constexpr auto json = record("TessaryModelOption", field("id", &TessaryModelOption::id),
                                      field("name", &TessaryModelOption::name),
                                      field("efforts", &TessaryModelOption::efforts),
                                      field("defaultEffort", &TessaryModelOption::default_effort));
};

struct TessaryModelSelection {
  std::optional<std::string> model;
  std::optional<std::string> effort;

  static constexpr auto json =
      record("TessaryModelSelection", field("model", &TessaryModelSelection::model),
             field("effort", &TessaryModelSelection::effort));
};

struct TessaryModelMenu {
  std::vector<TessaryModelOption> models;
  TessaryModelSelection current;

  static constexpr auto json =
      record("TessaryModelMenu", field("models", &TessaryModelMenu::models),
             field("current", &TessaryModelMenu::current));
};

/// Codex's default model and reasoning effort, as config.toml names them.
struct Defaults {
  std::optional<std::string> model;
  std::optional<std::string> effort;

  bool operator==(const Defaults&) const = default;

  static constexpr auto json =
      record("Defaults", field("model", &Defaults::model), field("effort", &Defaults::effort));
};

/// The menu from an app-server's model list, without hidden models.
Result<std::vector<CodexModelOption>> model_menu_from_list(const json::Array& models);

/// The relay models of the specs, spec after spec: "<relayKey>--<model>" each.
std::vector<CatalogAddedModel> catalog_injection_entries(
    const std::vector<CatalogInjectionSpec>& specs);

/// Our catalog and what depends on the installed Codex. Thread-safe.
class ModelCatalog {
 public:
  ModelCatalog(const CodexConfig& config, const CodexLocator& locator, SettingsStore& settings)
      : config_(config), locator_(locator), settings_(settings) {}

  Result<CatalogInjectionResult> apply(const std::vector<CatalogInjectionSpec>& specs,
                                       const std::optional<std::vector<std::string>>& menu_models);
  CatalogRefreshStatus refresh_status();
  /// Removes our pointer, then our catalog.
  Result<> clear();

  /// The menu of the Codex that the catalog is for, cached by the files that decide it.
  Result<std::vector<CodexModelOption>> model_menu();
  /// With a thread, its model and effort; without one, the defaults of config.toml.
  Result<TessaryModelMenu> thread_models(const std::optional<std::string>& codex_thread_id);

  /// Writes the defaults unless the file no longer holds `expected`; true when it changed.
  Result<bool> set_defaults(const Defaults& selection, const Defaults& expected,
                            const std::optional<std::string>& expected_provider);

  /// The windows of the executable's own catalog; empty without Codex.
  std::vector<ModelWindowEntry> model_windows_list(const std::vector<std::string>& names);
  ModelWindowsResult model_windows(const std::optional<std::vector<std::string>>& menu_models);

 private:
  struct Source {
    json::Value catalog;
    CatalogSourceFingerprint fingerprint;
    /// The executable to verify with, when the catalog came from one.
    std::optional<Path> executable;
  };
  struct CachedMenu {
    std::vector<FileStamp> stamps;
    std::vector<CodexModelOption> menu;
  };

  /// The installed Codex's catalog, else the built-in one.
  Result<Source> choose_source();
  /// What the catalog would be built from now.
  CatalogSourceFingerprint present_source();

  const CodexConfig& config_;
  const CodexLocator& locator_;
  SettingsStore& settings_;
  OfficialCatalogCache official_;
  std::mutex menu_mutex_;
  std::optional<CachedMenu> menu_;
};

}  // namespace pelmora::codex
