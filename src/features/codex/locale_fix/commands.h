#pragma once

#include "core/ipc/commands.h"
#include "features/codex/locale_fix/locale_fix.h"

namespace pelmora::codex {

void register_locale_fix_commands(ipc::Commands& commands, LocaleFix& fix);

}  // namespace pelmora::codex
