#pragma once

// The sessions that the user archived in Codex: how much room they take, and their deletion. The
// files are only ever removed by Codex itself ("codex delete --force <id>"), one after another,
// so that Codex's own index stays in step.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/ipc/event_sink.h"
#include "core/json/record.h"
#include "core/store/sqlite.h"
#include "features/codex/config/codex_config.h"
#include "features/codex/install/executables.h"
#include "features/codex/sessions/thread_folders.h"

namespace pelmora::codex {

/// The progress of a deletion.
inline constexpr std::string_view kCleanupEvent = "codex-cleanup";

/// The lowest Codex whose "delete" the clean-up relies on.
inline constexpr std::string_view kCleanupMinVersion = "0.147.0";

enum class ArchiveMemoryState { Merged, Pending, NotExtracted, Unknown };
constexpr auto json_form(ArchiveMemoryState) {
  return json::spellings<ArchiveMemoryState>({{ArchiveMemoryState::Merged, "merged"},
                                              {ArchiveMemoryState::Pending, "pending"},
                                              {ArchiveMemoryState::NotExtracted, "not_extracted"},
                                              {ArchiveMemoryState::Unknown, "unknown"}});
}

struct ArchivedSession {
  std::string id;
  std::string path;
  std::uint64_t bytes = 0;
  std::int64_t last_active_ms = 0;
  std::optional<std::string> title;
  ArchiveMemoryState memory = ArchiveMemoryState::Unknown;
  /// The file as the listing named it: `path` is only its text, with what is not UTF-8 replaced.
  Path file;

  static constexpr auto json =
      record("ArchivedSession", field("id", &ArchivedSession::id),
             field("path", &ArchivedSession::path), field("bytes", &ArchivedSession::bytes),
             field("lastActiveMs", &ArchivedSession::last_active_ms),
             field("title", &ArchivedSession::title), field("memory", &ArchivedSession::memory));
};

struct ArchiveProjectGroup {
  std::optional<std::string> cwd;
  std::optional<std::string> display_cwd;
  ArchiveGroupKind kind = ArchiveGroupKind::Unknown;
  std::optional<std::string> project_name;
  bool exists = false;
  std::uint64_t total_bytes = 0;
  std::vector<ArchivedSession> sessions;

  static constexpr auto json =
      record("ArchiveProjectGroup", field("cwd", &ArchiveProjectGroup::cwd),
             field("displayCwd", &ArchiveProjectGroup::display_cwd),
             field("kind", &ArchiveProjectGroup::kind),
             field("projectName", &ArchiveProjectGroup::project_name),
             field("exists", &ArchiveProjectGroup::exists),
             field("totalBytes", &ArchiveProjectGroup::total_bytes),
             field("sessions", &ArchiveProjectGroup::sessions));
};

struct ArchiveCleanupEnv {
  bool ready = false;
  std::optional<std::string> codex_bin;
  bool codex_bundled = false;
  std::optional<std::string> codex_version;
  bool version_ok = false;
  std::string min_version{kCleanupMinVersion};
  std::string archive_dir;
  bool archive_readable = true;
  std::optional<std::string> notice;
  /// The program as it was found: `codex_bin` is only its text, with what is not UTF-8 replaced.
  std::optional<Path> program;

  static constexpr auto json =
      record("ArchiveCleanupEnv", field("ready", &ArchiveCleanupEnv::ready),
             field("codexBin", &ArchiveCleanupEnv::codex_bin),
             field("codexBundled", &ArchiveCleanupEnv::codex_bundled),
             field("codexVersion", &ArchiveCleanupEnv::codex_version),
             field("versionOk", &ArchiveCleanupEnv::version_ok),
             field("minVersion", &ArchiveCleanupEnv::min_version),
             field("archiveDir", &ArchiveCleanupEnv::archive_dir),
             field("archiveReadable", &ArchiveCleanupEnv::archive_readable),
             field("notice", &ArchiveCleanupEnv::notice));
};

struct ArchiveScanResult {
  std::vector<ArchiveProjectGroup> projects;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_count = 0;
  ArchiveCleanupEnv env;

  static constexpr auto json = record(
      "ArchiveScanResult", field("projects", &ArchiveScanResult::projects),
      field("totalBytes", &ArchiveScanResult::total_bytes),
      field("totalCount", &ArchiveScanResult::total_count), field("env", &ArchiveScanResult::env));
};

struct ArchiveDeleteFailure {
  std::string id;
  std::string message;
  std::string detail;
  bool file_gone = false;

  static constexpr auto json =
      record("ArchiveDeleteFailure", field("id", &ArchiveDeleteFailure::id),
             field("message", &ArchiveDeleteFailure::message),
             field("detail", &ArchiveDeleteFailure::detail),
             field("fileGone", &ArchiveDeleteFailure::file_gone));
};

struct ArchiveDeleteResult {
  std::uint64_t deleted = 0;
  std::vector<std::string> deleted_ids;
  std::uint64_t freed_bytes = 0;
  bool cancelled = false;
  std::optional<ArchiveDeleteFailure> failed;

  static constexpr auto json =
      record("ArchiveDeleteResult", field("deleted", &ArchiveDeleteResult::deleted),
             field("deletedIds", &ArchiveDeleteResult::deleted_ids),
             field("freedBytes", &ArchiveDeleteResult::freed_bytes),
             field("cancelled", &ArchiveDeleteResult::cancelled),
             field("failed", &ArchiveDeleteResult::failed));
};

struct CleanupProgress {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t freed_bytes = 0;

  static constexpr auto json =
      record("CleanupProgress", field("stage", &CleanupProgress::stage),
             field("done", &CleanupProgress::done), field("total", &CleanupProgress::total),
             field("freedBytes", &CleanupProgress::freed_bytes));
};

/// Whether Codex's answer to "--version" names 0.147 or later: its first word that starts with
/// digits and has a dot is read, and only that one.
bool archive_cleanup_version_ok(std::string_view version);

/// Thread ids to titles, for the archived threads whose title is not blank.
std::map<std::string, std::string, std::less<>> collect_archived_thread_titles(
    sqlite::Statement& rows);
/// Thread ids to whether their memories were merged; the last row of a thread decides.
std::map<std::string, bool, std::less<>> collect_memory_selection_flags(sqlite::Statement& rows);

/// Scans and deletes archived sessions. Thread-safe: deletions share one cancel flag.
class ArchiveCleanup {
 public:
  ArchiveCleanup(const CodexConfig& codex, const CodexLocator& locator, ipc::EventSink& events,
                 const Clock& clock);

  Result<ArchiveScanResult> scan(std::stop_token stop = {}) const;

  /// Deletes the sessions of `ids` that a fresh scan still finds, each once, in order. Stops at
  /// the first that fails, or before the next after `cancel`.
  Result<ArchiveDeleteResult> remove(const std::vector<std::string>& ids,
                                     std::stop_token stop = {});

  /// Asks a deletion under way to stop before its next session.
  void cancel() { cancel_requested_.exchange(true); }

 private:
  ArchiveCleanupEnv environment(const Path& archive, bool readable, std::stop_token stop) const;

  const CodexConfig& codex_;
  const CodexLocator& locator_;
  ipc::EventSink& events_;
  const Clock& clock_;
  std::atomic<bool> cancel_requested_{false};
};

}  // namespace pelmora::codex
