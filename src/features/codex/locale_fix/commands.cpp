#include "features/codex/locale_fix/commands.h"

namespace pelmora::codex {

void register_locale_fix_commands(ipc::Commands& commands, LocaleFix& fix) {
  commands.async("fix_codex_locale", {"config", "acknowledgedPreflightReason"}, fix,
                 &LocaleFix::run);
  commands.async("finish_codex_locale_fix", fix, &LocaleFix::finish);
}

}  // namespace pelmora::codex
