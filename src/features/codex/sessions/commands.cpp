#include "features/codex/sessions/commands.h"

#include "features/codex/sessions/projects.h"

namespace pelmora::codex {

void register_session_commands(ipc::Commands& commands, const CodexConfig& codex,
                               std::function<OfferedModels()> load_offered_models) {
  commands.async("codex_legacy_thread_count", [&] { return codex_legacy_thread_count(codex); });
  commands.async("adopt_codex_legacy_threads", [&codex, load = std::move(load_offered_models)] {
    return adopt_codex_legacy_threads(codex, load ? load() : OfferedModels{});
  });
  commands.async("list_codex_projects", [&] { return list_codex_projects(codex); });
}

}  // namespace pelmora::codex
