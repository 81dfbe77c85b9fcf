#pragma once

// The one reader of what Codex writes about its own sessions: rollouts, the state database's
// threads, a thread's history and media, the running tasks and the archive. Chat transfer,
// Tessary, the pet and remote control all read sessions through this object.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/ipc/event_sink.h"
#include "features/codex/config/codex_config.h"
#include "features/codex/install/executables.h"
#include "features/codex/sessions/archive_cleanup.h"
#include "features/codex/sessions/codex_threads.h"
#include "features/codex/sessions/history.h"
#include "features/codex/sessions/media.h"
#include "features/codex/sessions/rollout_watcher.h"

namespace pelmora::codex {

struct CodexSessionsOptions {
  const CodexConfig& codex;
  const CodexLocator& locator;
  /// The system's temporary folder, where Codex leaves pasted images as "codex-*".
  Path temp_folder;
  /// Whether the rollout watcher reads now: while the desktop pet is shown.
  std::function<bool()> watch_active;
  ipc::EventSink& events;
  const Clock& clock;
};

/// Thread-safe. `start` and `stop` belong to the owner.
class CodexSessions {
 public:
  explicit CodexSessions(CodexSessionsOptions options);

  /// Starts the rollout watcher.
  void start() { watcher_.start(); }
  void stop() { watcher_.stop(); }

  /// Codex's home, when one is known.
  std::optional<Path> codex_home() const;
  /// Its state database, "state_<N>.sqlite" with the highest N; none without a home.
  std::optional<Path> state_database() const;

  RolloutWatcher& watcher() { return watcher_; }
  MediaRegistry& media() { return media_; }
  ArchiveCleanup& cleanup() { return cleanup_; }

  /// A visible thread's newest 600 items, with media handles.
  Result<TessaryThreadHistory> thread_history(std::string_view codex_thread_id,
                                              const std::vector<CodexProjectInput>& projects);

  /// Any reading of a rollout: the chat transfer reads all of it with blobs, the store's
  /// adoption the newest 600 items with local paths.
  RolloutHistory read_history(const Path& rollout, CodexMediaScope scope,
                              std::optional<std::size_t> max_items, bool keep_unrecognised);

  bool thread_running(std::string_view codex_thread_id) const;
  std::vector<TessaryRunningCodexThread> running_threads() const;
  /// The visible threads of `projects`; without a Codex home, the resolver's failure.
  Result<std::vector<TessaryCodexThreadRow>> list_threads(
      const std::vector<CodexProjectInput>& projects) const;

  /// The file behind a handle, for the phone that asks with `projects`.
  Result<TessaryMediaFile> resolve_media(std::string_view handle,
                                         const std::vector<CodexProjectInput>& projects);

 private:
  const CodexConfig& codex_;
  const Clock& clock_;
  MediaRegistry media_;
  ArchiveCleanup cleanup_;
  RolloutWatcher watcher_;
};

}  // namespace pelmora::codex
