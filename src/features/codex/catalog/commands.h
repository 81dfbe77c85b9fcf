#pragma once

#include "core/ipc/commands.h"
#include "core/ipc/request_guard.h"
#include "features/codex/catalog/model_catalog.h"
#include "features/codex/config/context_window.h"

namespace pelmora::codex {

/// A command that the desktop CLI asked for saves only while `guard` finds its request live.
void register_catalog_commands(ipc::Commands& commands, ModelCatalog& catalog,
                               SettingsStore& settings, ipc::RequestGuard& guard);

/// Refuses a window below the model's own, and a model that the catalog does not know.
Result<> check_window_config(const WindowConfig& config, const ModelWindowsResult& windows);

}  // namespace pelmora::codex
