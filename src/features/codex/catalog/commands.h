#pragma once

#include "core/ipc/commands.h"
#include "features/codex/catalog/model_catalog.h"
#include "features/codex/config/context_window.h"

namespace pelmora::codex {

void register_catalog_commands(ipc::Commands& commands, ModelCatalog& catalog,
                               SettingsStore& settings);

/// Refuses a window below the model's own, and a model that the catalog does not know.
Result<> check_window_config(const WindowConfig& config, const ModelWindowsResult& windows);

}  // namespace pelmora::codex
