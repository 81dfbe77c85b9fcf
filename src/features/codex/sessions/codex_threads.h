#pragma once

// Codex's own threads as its state database lists them, read-only, for the clients of the
// Tessary workspace: only a user's threads inside the projects that the client may see.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "core/store/sqlite.h"

namespace pelmora::codex {

/// A project that a client may see; its threads are those whose folder lies in `path`.
struct CodexProjectInput {
  std::string id;
  std::string path;

  static constexpr auto json = record("CodexProjectInput", field("id", &CodexProjectInput::id),
                                      field("path", &CodexProjectInput::path));
};

/// The state database for one read, or none when it cannot be opened: each read degrades to its
/// empty answer. A locked database is waited for 1.5 s.
std::optional<sqlite::Database> open_codex_state_db_for_reading(const Path& database);

/// The condition that keeps threads of sub-agents, reviews and background work out; none when the
/// database was held locked past the wait, so that which columns it has cannot be told.
std::optional<std::string> codex_thread_visibility_filter(sqlite::Database& database);

/// The project whose folder holds `cwd`, compared by components; the deepest wins.
std::optional<std::string> codex_project_for_cwd(std::string_view cwd,
                                                 const std::vector<CodexProjectInput>& projects);

struct VisibleCodexThread {
  std::string project_id;
  std::string rollout_path;
  /// Cut to 200 characters; empty when there is none.
  std::string title;
  std::string cwd;
  std::int64_t updated_at_ms = 0;
};

/// What a Codex thread that is not a user's thread inside the given projects is refused with.
inline constexpr char kCodexThreadInaccessible[] = "这条本机会话当前无法访问";

/// A user's thread inside one of `projects`, or none.
std::optional<VisibleCodexThread> tessary_codex_thread_lookup(
    const Path& database, const std::vector<CodexProjectInput>& projects,
    std::string_view thread_id);

enum class ThreadRunStatus { Running, Idle };
constexpr auto json_form(ThreadRunStatus) {
  return json::spellings<ThreadRunStatus>(
      {{ThreadRunStatus::Running, "running"}, {ThreadRunStatus::Idle, "idle"}});
}

struct TessaryCodexThreadRow {
  std::string codex_thread_id;
  std::string project_id;
  std::string title;
  std::int64_t updated_at = 0;
  ThreadRunStatus status = ThreadRunStatus::Idle;

  static constexpr auto json = record(
      "TessaryCodexThreadRow", field("codexThreadId", &TessaryCodexThreadRow::codex_thread_id),
      field("projectId", &TessaryCodexThreadRow::project_id),
      field("title", &TessaryCodexThreadRow::title),
      field("updatedAt", &TessaryCodexThreadRow::updated_at),
      field("status", &TessaryCodexThreadRow::status));
};

/// The newest live threads of `projects`, at most 200; the first 20 are checked for running.
std::vector<TessaryCodexThreadRow> tessary_list_codex_threads(
    const Path& database, const std::vector<CodexProjectInput>& projects, std::int64_t now_ms);

struct CodexThreadDirectoryEntry {
  bool archived = false;
  std::int64_t archived_at_ms = 0;
  std::string title;
};

struct CodexThreadDirectory {
  std::map<std::string, CodexThreadDirectoryEntry, std::less<>> threads;
  /// False when a batch or a row could not be read, so that absence proves nothing.
  bool complete = false;
};

/// Archive state and title of the given threads, hidden ones too, 200 ids to a statement.
CodexThreadDirectory tessary_codex_threads_for_directory(const Path& database,
                                                         const std::vector<std::string>& ids);

/// "?1, ?2, …" pieces for the numbers from `first` to `last`.
std::vector<std::string> sql_numbered_placeholders(int first, int last);

/// Whether the rollout shows no task running: unchanged for 10 minutes, or its last task event
/// is not a start. Idle whenever it cannot tell.
bool codex_thread_is_idle(std::string_view rollout_path, std::int64_t now_ms,
                          std::string_view thread_id);

enum class CodexWriterState { Writable, LocalRunning, LocalWriterIdle, Unknown };
constexpr auto json_form(CodexWriterState) {
  return json::spellings<CodexWriterState>(
      {{CodexWriterState::Writable, "writable"},
       {CodexWriterState::LocalRunning, "local_running"},
       {CodexWriterState::LocalWriterIdle, "local_writer_idle"},
       {CodexWriterState::Unknown, "unknown"}});
}

/// Unknown while Codex holds the thread's writer lock, or for an id that is no file name.
CodexWriterState tessary_codex_writer_lock_state(const Path& codex_home,
                                                 std::string_view thread_id);

struct TessaryRunningCodexThread {
  std::string codex_thread_id;
  std::string title;

  static constexpr auto json =
      record("TessaryRunningCodexThread",
             field("codexThreadId", &TessaryRunningCodexThread::codex_thread_id),
             field("title", &TessaryRunningCodexThread::title));
};

/// Whether the thread, archived or hidden alike, runs a task now.
bool tessary_codex_thread_running(const Path& database, std::string_view thread_id,
                                  std::int64_t now_ms);

/// Those of the 20 newest live visible threads that run a task now.
std::vector<TessaryRunningCodexThread> tessary_running_codex_threads(const Path& database,
                                                                     std::int64_t now_ms);

}  // namespace pelmora::codex
