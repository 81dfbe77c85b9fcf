#pragma once

#include "core/ipc/commands.h"
#include "features/codex/config/relay_link.h"
#include "features/codex/config/transport.h"

namespace pelmora::codex {

void register_config_commands(ipc::Commands& commands, const CodexConfig& codex,
                              const RelayLink& link, SettingsStore& settings);

void register_transport_commands(ipc::Commands& commands, const CodexConfig& codex,
                                 GatewayProbe gateway);

}  // namespace pelmora::codex
