/*
 * Turns the configured Codex home into the paths that the thread, history and media readers need,
 * and hands them the time as milliseconds. The home is asked for in each call that needs it, while
 * the watcher is given it once, at construction. Without a home, the calls that return a Result
 * pass the failure on; the others answer none, false or an empty list.
 */
#include "features/codex/sessions/codex_sessions.h"

#include "features/codex/sessions/state_db.h"

namespace pelmora::codex {

// The configuration and the clock are kept as references, so both must outlive this object.
CodexSessions::CodexSessions(CodexSessionsOptions options)
    : codex_(options.codex),
      clock_(options.clock),
      media_(std::move(options.temp_folder)),
      cleanup_(options.codex, options.locator, options.events, options.clock),
      watcher_(to_optional(options.codex.home()), std::move(options.watch_active), options.events,
               options.clock) {}

std::optional<Path> CodexSessions::codex_home() const {
  return to_optional(codex_.home());
}

std::optional<Path> CodexSessions::state_database() const {
  const auto home = codex_home();
  return home ? std::optional(resolve_codex_state_db_path(*home)) : std::nullopt;
}

Result<TessaryThreadHistory> CodexSessions::thread_history(
    std::string_view codex_thread_id, const std::vector<CodexProjectInput>& projects) {
  const Path home = TRY(codex_.home());
  return tessary_codex_thread_history(media_, home, codex_thread_id, projects);
}

RolloutHistory CodexSessions::read_history(const Path& rollout, CodexMediaScope scope,
                                           std::optional<std::size_t> max_items,
                                           bool keep_unrecognised) {
  return tessary_thread_history_from_rollout(media_, rollout, std::move(scope), max_items,
                                             keep_unrecognised);
}

bool CodexSessions::thread_running(std::string_view codex_thread_id) const {
  const auto database = state_database();
  return database &&
         tessary_codex_thread_running(*database, codex_thread_id, unix_millis(clock_.now()));
}

std::vector<TessaryRunningCodexThread> CodexSessions::running_threads() const {
  // A missing home gives the same empty list as a database that cannot be opened, so a caller
  // cannot tell them apart.
  const auto database = state_database();
  if (!database) return {};
  return tessary_running_codex_threads(*database, unix_millis(clock_.now()));
}

Result<std::vector<TessaryCodexThreadRow>> CodexSessions::list_threads(
    const std::vector<CodexProjectInput>& projects) const {
  // A missing home is a failure here, unlike in running_threads, but an unreadable database still
  // gives an empty list.
  const Path home = TRY(codex_.home());
  return tessary_list_codex_threads(resolve_codex_state_db_path(home), projects,
                                    unix_millis(clock_.now()));
}

Result<TessaryMediaFile> CodexSessions::resolve_media(
    std::string_view handle, const std::vector<CodexProjectInput>& projects) {
  const Path home = TRY(codex_.home());
  return media_.resolve(handle, projects, resolve_codex_state_db_path(home), home);
}

}  // namespace pelmora::codex
