#include "features/codex/config/context_window.h"

#include "core/json/json.h"

namespace pelmora::codex {
namespace {

constexpr std::string_view kSettingsKey = "codex.contextWindowOverride";

}  // namespace

std::optional<std::int64_t> WindowConfig::global_override() const {
  return mode == WindowMode::Global ? global : std::nullopt;
}

std::map<std::string, std::int64_t> WindowConfig::per_model_overrides() const {
  if (mode != WindowMode::PerModel) return {};
  return per_model;
}

Result<WindowConfig> load_context_window_override(SettingsStore& settings) {
  const auto stored = TRY(or_fail(settings.get(kSettingsKey), "无法读取本机设置，请稍后重试。"));
  if (!stored) return WindowConfig{};
  // Earlier versions stored a bare number.
  if (const auto window = stored->as_i64()) return WindowConfig{.global = window};
  return json::from_value<WindowConfig>(*stored).value_or(WindowConfig{});
}

Result<> store_context_window_override(SettingsStore& settings, const WindowConfig& config) {
  return or_fail(settings.put(kSettingsKey, json::to_value(config)), "保存设置失败，请稍后重试。");
}

Result<ContextWindowSetting> read_context_window_setting(SettingsStore& settings) {
  ContextWindowSetting setting{TRY(load_context_window_override(settings))};
  const auto add_if_dearer = [&](std::int64_t window) {
    if (window >= kBillingThreshold) setting.active_overrides.push_back(window);
  };
  if (const auto window = setting.global_override()) add_if_dearer(*window);
  for (const auto& [model, window] : setting.per_model_overrides()) add_if_dearer(window);
  return setting;
}

}  // namespace pelmora::codex
