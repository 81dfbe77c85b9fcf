#pragma once

#include "core/ipc/commands.h"
#include "core/platform/environment.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/remote/p2p_service.h"
#include "features/remote/presence.h"
#include "features/remote/runners.h"

namespace pelmora::remote {

void register_machine_commands(ipc::Commands& commands, const platform::Environment& environment);
void register_p2p_commands(ipc::Commands& commands, P2pService& service,
                           codex::CodexSessions& sessions);
void register_presence_commands(ipc::Commands& commands, Presence& presence);
void register_runner_commands(ipc::Commands& commands, Runners& runners);

}  // namespace pelmora::remote
