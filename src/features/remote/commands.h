#pragma once

#include "core/ipc/commands.h"
#include "core/platform/environment.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/remote/p2p_service.h"
#include "features/remote/presence.h"
#include "features/remote/runners.h"
#include "features/tessary/store.h"

namespace pelmora::remote {

void register_machine_commands(ipc::Commands& commands, const platform::Environment& environment);
/// `sessions` and `store` give the files that a phone may fetch.
void register_p2p_commands(ipc::Commands& commands, P2pService& service,
                           codex::CodexSessions& sessions, tessary::TessaryStore& store);
void register_presence_commands(ipc::Commands& commands, Presence& presence);
void register_runner_commands(ipc::Commands& commands, Runners& runners);

}  // namespace pelmora::remote
