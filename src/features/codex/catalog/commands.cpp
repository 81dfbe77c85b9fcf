/*
 * Binds the catalog's operations to named IPC commands and checks a window setting before it is
 * saved. Most commands go straight to a ModelCatalog method. The two that save settings run their
 * write inside the request guard, and the window setting is first checked against windows that the
 * catalog reads afresh.
 */
#include "features/codex/catalog/commands.h"

#include <algorithm>

#include "features/codex/config/context_window.h"

namespace pelmora::codex {

// Only the part that the mode selects is checked: in Global mode the per-model entries are
// ignored, and otherwise the global value is. A global window that is not set passes, and so does
// a window equal to the default.
Result<> check_window_config(const WindowConfig& config, const ModelWindowsResult& windows) {
  if (config.mode == WindowMode::Global) {
    if (config.global && *config.global < windows.min_window) {
      return fail("上下文上限不能低于默认值");
    }
    return {};
  }
  for (const auto& [model, window] : config.per_model) {
    // Without an installed Codex the model list is empty, so any per-model entry is refused here.
    const auto entry = std::ranges::find(windows.models, model, &ModelWindowEntry::slug);
    if (entry == windows.models.end()) return fail("模型 " + model + " 不在当前模型列表里");
    if (window < entry->default_window)
      return fail("模型 " + model + " 的上下文上限不能低于默认值");
  }
  return {};
}

// The handlers keep references to the catalog, the settings and the guard, so all three must
// outlive the registered commands.
void register_catalog_commands(ipc::Commands& commands, ModelCatalog& catalog,
                               SettingsStore& settings, ipc::RequestGuard& guard) {
  commands.async("apply_codex_model_catalog", {"specs", "menuModels"}, catalog,
                 &ModelCatalog::apply);
  commands.async("codex_model_catalog_refresh_status", catalog, &ModelCatalog::refresh_status);
  commands.async("clear_codex_model_catalog", catalog, &ModelCatalog::clear);
  commands.async("read_codex_model_windows", {"menuModels"}, catalog, &ModelCatalog::model_windows);
  commands.async("tessary_codex_models", {"codexThreadId"}, catalog, &ModelCatalog::thread_models);
  commands.async(
      "set_codex_model_defaults", {"selection", "expected", "expectedProvider", "cliRequestId"},
      [&](const Defaults& selection, const Defaults& expected,
          const std::optional<std::string>& provider,
          const std::optional<std::string>& cli_request) -> Result<bool> {
        return guard.run(cli_request,
                         [&] { return catalog.set_defaults(selection, expected, provider); });
      });
  commands.async(
      "save_context_window_setting", {"config", "menuModels", "cliRequestId"},
      [&](const WindowConfig& config, const std::optional<std::vector<std::string>>& menu,
          const std::optional<std::string>& cli_request) -> Result<> {
        // The check runs before the guard, so a refused setting never reaches the store. The menu
        // narrows the known models: one outside it is refused even if Codex has it.
        TRY(check_window_config(config, catalog.model_windows(menu)));
        return guard.run(cli_request, [&]() -> Result<> {
          return or_fail(store_context_window_override(settings, config),
                         "保存设置失败，请稍后重试。");
        });
      });
}

}  // namespace pelmora::codex
