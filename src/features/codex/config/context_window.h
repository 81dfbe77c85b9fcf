#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/store/settings_store.h"

namespace pelmora::codex {

/// From this context size on, the upstream bills a request at a higher price.
inline constexpr std::int64_t kBillingThreshold = 272'000;

enum class WindowMode { Global, PerModel };
constexpr auto json_form(WindowMode) {
  return spellings<WindowMode>(
      {{WindowMode::Global, "global"}, {WindowMode::PerModel, "perModel"}});
}

/// The user's choice of context window. The values of the mode that is not chosen are only kept.
struct WindowConfig {
  WindowMode mode = WindowMode::Global;
  std::optional<std::int64_t> global;
  std::map<std::string, std::int64_t> per_model;

  /// What goes into config.toml at the next apply.
  std::optional<std::int64_t> global_override() const;
  /// What goes into the model catalog.
  std::map<std::string, std::int64_t> per_model_overrides() const;

  static constexpr auto json =
      record("WindowConfig", field("mode", &WindowConfig::mode),
             field("global", &WindowConfig::global), field("perModel", &WindowConfig::per_model))
          .defaulted();
};

struct ContextWindowSetting : WindowConfig {
  std::int64_t billing_threshold = kBillingThreshold;
  /// The overrides in effect that reach the threshold.
  std::vector<std::int64_t> active_overrides = {};

  static constexpr auto json =
      record("ContextWindowSetting", field("mode", &WindowConfig::mode),
             field("global", &WindowConfig::global), field("perModel", &WindowConfig::per_model),
             field("billingThreshold", &ContextWindowSetting::billing_threshold),
             field("activeOverrides", &ContextWindowSetting::active_overrides));
};

/// The stored choice, or the default when there is none or it makes no sense.
Result<WindowConfig> load_context_window_override(SettingsStore& settings);
/// Stores `config` as it is; checking it against the models is the caller's job.
Result<> store_context_window_override(SettingsStore& settings, const WindowConfig& config);

Result<ContextWindowSetting> read_context_window_setting(SettingsStore& settings);

}  // namespace pelmora::codex
