#pragma once

#include "core/ipc/commands.h"
#include "core/platform/environment.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/tessary/store.h"

namespace pelmora::tessary {

/// The store's commands. Each runs on the store's one connection, in order.
/// `sessions` reads Codex's own side of a thread; `home` is the user's home folder, empty when
/// none is known.
void register_store_commands(ipc::Commands& commands, TessaryStore& store,
                             codex::CodexSessions& sessions, const Path& home);

/// The commands of a thread's workspace folder: preparing it, and its git branch. Git is started
/// with `environment`.
void register_workspace_commands(ipc::Commands& commands, TessaryStore& store,
                                 codex::CodexSessions& sessions,
                                 const platform::Environment& environment);

}  // namespace pelmora::tessary
