#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/ipc/event_sink.h"
#include "features/codex/sessions/rollout.h"

namespace pelmora::codex {

/// The event that tells the UI of each task that starts, completes or is aborted.
inline constexpr std::string_view kRolloutEvent = "morapel://codex-rollout";

/// A rollout that changed in the last minutes.
struct RecentRolloutFile {
  Path path;
  std::string thread_id;
};

/// The rollouts of the two newest day folders changed at most 15 minutes before `now_ms`, newest
/// first, at most 64.
std::vector<RecentRolloutFile> list_recent_rollout_files(const Path& sessions_folder,
                                                         std::int64_t now_ms);

/// Follows the sessions of the last minutes and keeps which Codex tasks run now. Reads only while
/// `active` says so, which is while the desktop pet is shown.
///
/// A pass every 700 ms: the first after it became active reads each recent rollout backwards to
/// its last event, and reports the tasks that ended meanwhile as aborted; the later ones read only
/// the complete lines appended since, at most 512 KiB a file, and report the task of a rollout
/// that went away (archived, say) as aborted. `running_tasks` is thread-safe; the rest belongs to
/// the watcher's own thread.
class RolloutWatcher {
 public:
  /// Without a Codex home, it watches nothing.
  RolloutWatcher(std::optional<Path> codex_home, std::function<bool()> active,
                 ipc::EventSink& events, const Clock& clock);
  ~RolloutWatcher();

  void start();
  /// Ends the watcher's thread; the registry keeps its content.
  void stop();

  /// The running tasks, oldest start first.
  std::vector<RolloutEvent> running_tasks() const;

  /// One pass, as the thread runs it. For tests that step it themselves.
  void pass();

 private:
  std::vector<RolloutEvent> full_scan(std::int64_t now_ms);
  std::vector<RolloutEvent> read_new_events(std::int64_t now_ms);
  std::vector<RolloutEvent> replace_registry(std::vector<RolloutEvent> running,
                                             std::int64_t now_ms);
  void apply_to_registry(const RolloutEvent& event);

  const std::optional<Path> sessions_folder_;
  const std::function<bool()> active_;
  ipc::EventSink& events_;
  const Clock& clock_;

  // The watcher thread's own.
  std::map<Path, std::uint64_t> offsets_;
  bool primed_ = false;

  mutable std::mutex registry_mutex_;
  std::map<std::string, RolloutEvent, std::less<>> registry_;

  std::jthread thread_;
};

}  // namespace pelmora::codex
