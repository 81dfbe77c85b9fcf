/*
 * Publishes the Codex session features as named commands that the UI calls with JSON arguments.
 * Longer work is registered async and short queries sync; each handler forwards to a free
 * function, the cleanup object or `sessions`. The handlers hold references, so `codex` and
 * `sessions` have to outlive `commands`.
 */
#include "features/codex/sessions/commands.h"

#include "features/codex/sessions/projects.h"

namespace pelmora::codex {

void register_session_commands(ipc::Commands& commands, const CodexConfig& codex,
                               CodexSessions& sessions,
                               std::function<OfferedModels()> load_offered_models) {
  commands.async("codex_legacy_thread_count", [&] { return codex_legacy_thread_count(codex); });
  // `load` is moved into the handler because the handler runs after this function has returned. An
  // empty `load` is replaced by an empty OfferedModels, since calling an empty std::function would
  // throw.
  commands.async("adopt_codex_legacy_threads", [&codex, load = std::move(load_offered_models)] {
    return adopt_codex_legacy_threads(codex, load ? load() : OfferedModels{});
  });
  commands.async("list_codex_projects", [&] { return list_codex_projects(codex); });

  // Scan, delete and cancel share this one object, so a cancel acts on the same state as the work
  // it is meant to stop.
  ArchiveCleanup& cleanup = sessions.cleanup();
  commands.async("scan_codex_archives",
                 [&](std::stop_token stop) { return cleanup.scan(std::move(stop)); });
  commands.async("delete_codex_archives", {"ids"},
                 [&](std::vector<std::string> ids, std::stop_token stop) {
                   return cleanup.remove(ids, std::move(stop));
                 });
  commands.sync("cancel_codex_cleanup", [&] { cleanup.cancel(); });

  // A rollout can be gigabytes: its history is read beside the quick commands, not before them.
  commands.async("tessary_codex_thread_history", {"codexThreadId", "projects"}, sessions,
                 &CodexSessions::thread_history);
  commands.sync("tessary_codex_thread_running", {"codexThreadId"}, sessions,
                &CodexSessions::thread_running);
  commands.sync("tessary_running_codex_threads", sessions, &CodexSessions::running_threads);
  commands.sync("tessary_codex_media", {"handle", "projects"},
                [&](std::string_view handle,
                    std::vector<CodexProjectInput> projects) -> Result<TessaryMediaHandle> {
                  return TRY(sessions.resolve_media(handle, projects)).media;
                });
}

}  // namespace pelmora::codex
