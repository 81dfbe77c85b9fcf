#pragma once

#include <functional>

#include "core/ipc/commands.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/codex/sessions/thread_migration.h"

namespace pelmora::codex {

/// Without `load_offered_models`, adopted threads keep their models.
void register_session_commands(ipc::Commands& commands, const CodexConfig& codex,
                               CodexSessions& sessions,
                               std::function<OfferedModels()> load_offered_models = {});

}  // namespace pelmora::codex
