/*
 * Answers questions about threads from Codex's SQLite state database, opened anew for each call,
 * and from the rollout files that its rows name. Most statements exist for a newer and an older
 * schema, and the older one is tried only when the newer fails for a reason other than a lock.
 * Visibility is decided in SQL, the project of a thread afterwards by comparing folders in C++.
 * Whether a task runs is judged from the rollout's age and last task event, not from the database.
 * Failures end in an empty, false or incomplete answer instead of an error.
 */
#include "features/codex/sessions/codex_threads.h"

#include <algorithm>
#include <filesystem>

#include "core/base/text.h"
#include "features/codex/sessions/rollout.h"

namespace pelmora::codex {
namespace {

// The wait applies to each statement that meets a lock, so a read of several statements can take
// longer than this in total.
constexpr auto kBusyTimeout = std::chrono::milliseconds(1500);
constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kTitleCharacters = 200;
constexpr std::size_t kListedThreads = 200;
// Each check may scan a rollout file, so this bounds the file work of one listing. It is also the
// row limit of tessary_running_codex_threads.
constexpr std::size_t kCheckedThreads = 20;
// SQLite limits how many parameters a statement may have, so a long list of ids has to be split.
constexpr std::size_t kDirectoryBatch = 200;
constexpr std::int64_t kRecentRolloutMs = 600'000;

// The first of name, title and preview that is not blank, or null when there is none: a name of
// two spaces is trimmed to '', becomes null and lets the title through.
constexpr std::string_view kTitle =
    "coalesce(nullif(trim(name), ''), nullif(trim(title), ''), nullif(trim(preview), ''))";
// A millisecond value that is null or 0 counts as unset, and the value in seconds takes its place:
// 0 and 1700000000 give 1700000000000.
constexpr std::string_view kUpdated = "coalesce(nullif(updated_at_ms, 0), updated_at * 1000)";
// Null means a live thread. An archived one without an archive date takes its last update instead,
// because the directory derives its archived flag from this value being above 0.
constexpr std::string_view kArchivedAt =
    "case when archived = 0 then null else\n"
    "             coalesce(nullif(archived_at, 0) * 1000, nullif(updated_at_ms, 0), "
    "updated_at * 1000) end";

template <class... Parts>
std::string sql(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

std::int64_t now_or_zero(std::int64_t now_ms) {
  return std::max<std::int64_t>(now_ms, 0);
}

std::string cut_title(std::optional<std::string_view> title) {
  return truncate_with_ellipsis(trim(title.value_or("")), kTitleCharacters);
}

/// The newer schema's statement, else the older one's. A database that Codex held locked past the
/// wait says nothing of its schema, so it gives none.
std::optional<sqlite::Statement> prepare_either(sqlite::Database& database,
                                                const std::string& newer,
                                                const std::string& older) {
  // Preparing resolves the column names, so a column that the schema lacks fails here, before any
  // row is read.
  if (auto statement = database.prepare(newer)) return std::move(*statement);
  if (database.last_failure_was_locked()) return std::nullopt;
  return to_optional(database.prepare(older));
}

/// A path's components for comparison: "/" and "\" alike, no empty or "." parts, and the drive
/// letter in lower case.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  // A leading separator becomes a part of its own, so that "/w" and the relative "w" stay
  // different.
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) parts.emplace_back("/");
  std::size_t start = 0;
  // The loop runs one step past the last character to close a final part that no separator
  // follows. "C:\code\.\app\" gives "c:", "code", "app".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    std::string kept(part);
    // Only the first part can be a drive. All other parts keep their case, so "C:\Code" and
    // "C:\code" are different folders.
    if (parts.empty() && kept.size() == 2 && kept[1] == ':' && is_ascii_letter(kept[0])) {
      kept = to_ascii_lower(kept);
    }
    parts.push_back(std::move(kept));
  }
  return parts;
}

}  // namespace

std::optional<sqlite::Database> open_codex_state_db_for_reading(const Path& database) {
  std::error_code error;
  // With the error code, a failing check does not throw; it answers false like a missing file.
  if (!std::filesystem::is_regular_file(database, error)) return std::nullopt;
  return to_optional(sqlite::Database::open(database, sqlite::Open::ReadOnly, kBusyTimeout));
}

std::optional<std::string> codex_thread_visibility_filter(sqlite::Database& database) {
  std::vector<std::string_view> conditions;
  // A column is missing only when the probe fails for what it asks; a lock that outlasted the
  // wait would otherwise drop the condition and show the threads that it hides.
  const auto has_column = [&](std::string_view probe) -> std::optional<bool> {
    // Preparing the probe is enough to learn whether the column exists, so it is never stepped.
    if (database.prepare(probe)) return true;
    if (database.last_failure_was_locked()) return std::nullopt;
    return false;
  };
  const auto thread_source = has_column("select thread_source from threads limit 1");
  if (!thread_source) return std::nullopt;
  if (*thread_source) {
    // A null or blank thread_source counts as 'user', so such rows stay visible.
    conditions.push_back(
        "coalesce(nullif(trim(thread_source), ''), 'user')\n"
        "          not in ('subagent', 'guardian_review', 'memory_consolidation')");
  }
  const auto source = has_column("select source from threads limit 1");
  if (!source) return std::nullopt;
  if (*source) {
    // A source that starts with "{" is kept only when its text begins with {"custom":, and a plain
    // one unless it is blank or 'exec'. A null source makes the whole case null, which a where
    // clause treats as false, so that row is hidden.
    conditions.push_back(
        "(case\n"
        "            when substr(trim(source), 1, 1) = '{' then trim(source) like '{\"custom\":%'\n"
        "            else trim(source) <> '' and trim(source) <> 'exec'\n"
        "          end)");
  }
  // The neutral condition lets callers write "and" before the filter without asking whether it is
  // empty.
  return conditions.empty() ? std::string("1 = 1") : join(conditions, " and ");
}

std::optional<std::string> codex_project_for_cwd(std::string_view cwd,
                                                 const std::vector<CodexProjectInput>& projects) {
  const std::vector<std::string> folder = path_components(trim(cwd));
  const CodexProjectInput* chosen = nullptr;
  std::size_t depth = 0;
  for (const CodexProjectInput& project : projects) {
    const std::string_view root_text = trim(project.path);
    if (root_text.empty()) continue;
    const std::vector<std::string> root = path_components(root_text);
    // The size test must come first, because std::equal reads as many parts from the folder as the
    // root has. Whole parts are compared, so the root "c:", "code" does not hold "c:", "codebase".
    const bool inside =
        root.size() <= folder.size() && std::equal(root.begin(), root.end(), folder.begin());
    // The strict comparison keeps the first of two projects with equally deep roots.
    if (inside && (!chosen || root.size() > depth)) {
      chosen = &project;
      depth = root.size();
    }
  }
  return chosen ? std::optional(chosen->id) : std::nullopt;
}

std::optional<VisibleCodexThread> tessary_codex_thread_lookup(
    const Path& database, const std::vector<CodexProjectInput>& projects,
    std::string_view thread_id) {
  // The id is bound below as it was given: the trim only detects a blank one, and an id with
  // spaces around it matches no trimmed id.
  if (trim(thread_id).empty() || thread_id.size() > kMaxIdBytes || projects.empty()) {
    return std::nullopt;
  }
  auto db = open_codex_state_db_for_reading(database);
  if (!db) return std::nullopt;
  const auto visible = codex_thread_visibility_filter(*db);
  if (!visible) return std::nullopt;
  const std::string& filter = *visible;
  // Both statements return the same four columns in the same order, so the one read_row below fits
  // either.
  auto statement =
      prepare_either(*db,
                     sql("select ", kTitle, ", cwd, rollout_path, ", kUpdated,
                         " from threads\n          where id = ?1 and ", filter, " limit 1"),
                     "select title, cwd, rollout_path, updated_at * 1000 from threads\n          "
                     "where id = ?1 and " +
                         filter + " limit 1");
  // A failed step counts as no row, so a read error and an unknown id look alike to the caller.
  if (!statement || !statement->bind(thread_id) || !statement->step().value_or(false)) {
    return std::nullopt;
  }
  std::optional<std::string> title;
  VisibleCodexThread thread;
  if (!statement->read_row(title, thread.cwd, thread.rollout_path, thread.updated_at_ms)) {
    return std::nullopt;
  }
  // A thread outside the given projects is answered like one that does not exist.
  auto project = codex_project_for_cwd(thread.cwd, projects);
  if (!project) return std::nullopt;
  thread.project_id = std::move(*project);
  thread.title = cut_title(title);
  return thread;
}

std::vector<TessaryCodexThreadRow> tessary_list_codex_threads(
    const Path& database, const std::vector<CodexProjectInput>& projects, std::int64_t now_ms) {
  if (projects.empty()) return {};
  auto db = open_codex_state_db_for_reading(database);
  if (!db) return {};
  const auto visible = codex_thread_visibility_filter(*db);
  if (!visible) return {};
  const std::string& filter = *visible;
  // The limit of 1000 applies before projects are matched, so a project's thread that is older
  // than the newest 1000 is not listed. The older statement lets blank titles through; the loop
  // drops them.
  auto statement = prepare_either(
      *db,
      sql("select id, ", kTitle, ", cwd, ", kUpdated, ", rollout_path from threads\n",
          "          where archived = 0 and ", filter, " and ", kTitle, " is not null\n",
          "          order by recency_at_ms desc, updated_at_ms desc limit 1000"),
      "select id, title, cwd, updated_at * 1000, rollout_path from threads\n"
      "          where archived = 0 and " +
          filter + " and title is not null\n          order by updated_at desc limit 1000");
  if (!statement) return {};
  std::vector<TessaryCodexThreadRow> rows;
  // Only kept rows count towards the 200. A step that fails ends the loop, and the rows gathered
  // so far are returned.
  while (rows.size() < kListedThreads && statement->step().value_or(false)) {
    TessaryCodexThreadRow row;
    std::string title;
    std::string cwd;
    if (!statement->read_row(row.codex_thread_id, title, cwd, row.updated_at)) continue;
    // A rollout path that is not text counts as none.
    const auto rollout = statement->get<std::optional<std::string>>(4).value_or(std::nullopt);
    if (trim(row.codex_thread_id).empty() || trim(title).empty()) continue;
    auto project = codex_project_for_cwd(cwd, projects);
    if (!project) continue;
    row.project_id = std::move(*project);
    row.title = cut_title(title);
    // The size is read before this row is added, so kept rows 0 to 19 are checked. Later ones are
    // reported idle without a look at their rollout, which means that Idle does not prove that
    // nothing runs.
    const bool checked = rows.size() < kCheckedThreads;
    row.status = checked && !codex_thread_is_idle(rollout.value_or(""), now_or_zero(now_ms),
                                                  row.codex_thread_id)
                     ? ThreadRunStatus::Running
                     : ThreadRunStatus::Idle;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> sql_numbered_placeholders(int first, int last) {
  std::vector<std::string> pieces;
  for (int number = first; number <= last; ++number) pieces.push_back("?" + std::to_string(number));
  return pieces;
}

CodexThreadDirectory tessary_codex_threads_for_directory(const Path& database,
                                                         const std::vector<std::string>& ids) {
  CodexThreadDirectory directory;
  if (ids.empty()) {
    // With nothing asked for, nothing can be left unread.
    directory.complete = true;
    return directory;
  }
  auto db = open_codex_state_db_for_reading(database);
  if (!db) return directory;
  bool every_row_read = true;
  for (std::size_t first = 0; first < ids.size(); first += kDirectoryBatch) {
    // The last batch takes what is left: 450 ids make batches of 200, 200 and 50. Numbering
    // restarts at ?1 in each statement.
    const std::size_t count = std::min(kDirectoryBatch, ids.size() - first);
    const std::string placeholders =
        join(sql_numbered_placeholders(1, static_cast<int>(count)), ", ");
    auto statement = prepare_either(
        *db,
        sql("select id, ", kTitle, ", ", kArchivedAt, " from threads where id in (", placeholders,
            ")"),
        "select id, title, case when archived = 0 then null else\n"
        "               coalesce(nullif(archived_at, 0) * 1000, updated_at * 1000) end\n"
        "             from threads where id in (" +
            placeholders + ")");
    // Returning early keeps the entries of earlier batches but leaves complete false, since only
    // the end of the function sets it.
    if (!statement || !statement->bind_texts(std::span(ids).subspan(first, count)))
      return directory;
    for (;;) {
      const auto stepped = statement->step();
      if (!stepped) return directory;
      if (!*stepped) break;
      std::string id;
      std::optional<std::string> title;
      std::optional<std::int64_t> archived_at;
      if (!statement->read_row(id, title, archived_at)) {
        // One bad row does not stop the others, but its id will be absent from the map, so the
        // result must not claim to be complete.
        every_row_read = false;
        continue;
      }
      // Ids without a row get no entry. An id repeated in a later batch replaces its entry instead
      // of adding a second one.
      directory.threads.insert_or_assign(
          std::move(id), CodexThreadDirectoryEntry{.archived = archived_at.value_or(0) > 0,
                                                   .archived_at_ms = archived_at.value_or(0),
                                                   .title = cut_title(title)});
    }
  }
  directory.complete = every_row_read;
  return directory;
}

bool codex_thread_is_idle(std::string_view rollout_path, std::int64_t now_ms,
                          std::string_view thread_id) {
  const std::string_view path = trim(rollout_path);
  if (path.empty()) return true;
  const auto modified = file_modified_ms(to_path(path));
  // The file time is tested first, which spares the scan of old rollouts. An age of exactly 600000
  // ms still counts as recent, 600001 does not, and a file changed after now_ms gives a negative
  // age and is recent too.
  if (!modified || now_ms - *modified > kRecentRolloutMs) return true;
  const auto scan = codex_rollout_scan_file(to_path(path), thread_id);
  // A finished task leaves a later event behind its start, so only a start in last place means
  // that work goes on.
  return !scan || !scan->last_event || scan->last_event->kind != RolloutEventKind::TaskStarted;
}

// Tells only whether a lock file exists, so LocalRunning and LocalWriterIdle are never returned
// from here.
CodexWriterState tessary_codex_writer_lock_state(const Path& codex_home,
                                                 std::string_view thread_id) {
  const std::string_view id = trim(thread_id);
  // The id becomes part of a file name, and a separator or ".." could make the path lead out of
  // the lock folder.
  if (id.empty() || id.find_first_of("/\\") != std::string_view::npos ||
      id.find("..") != std::string_view::npos) {
    return CodexWriterState::Unknown;
  }
  std::error_code error;
  const Path lock = codex_home / "thread-writer-locks" / to_path(std::string(id) + ".lock");
  // The status is that of the entry itself, so a symbolic link counts as a lock even when its
  // target is gone.
  return std::filesystem::exists(std::filesystem::symlink_status(lock, error))
             ? CodexWriterState::Unknown
             : CodexWriterState::Writable;
}

bool tessary_codex_thread_running(const Path& database, std::string_view thread_id,
                                  std::int64_t now_ms) {
  const std::string_view id = trim(thread_id);
  if (id.empty()) return false;
  auto db = open_codex_state_db_for_reading(database);
  if (!db) return false;
  const auto rollout = db->query_first<std::optional<std::string>>(
      "select rollout_path from threads where id = ?1", id);
  // Three layers are peeled off in order: the query failed, no row has this id, or the row's
  // rollout_path is null. Only then does the triple dereference below reach the text.
  if (!rollout || !*rollout || !**rollout) return false;
  return !codex_thread_is_idle(***rollout, now_or_zero(now_ms), id);
}

std::vector<TessaryRunningCodexThread> tessary_running_codex_threads(const Path& database,
                                                                     std::int64_t now_ms) {
  auto db = open_codex_state_db_for_reading(database);
  if (!db) return {};
  const auto visible = codex_thread_visibility_filter(*db);
  if (!visible) return {};
  const std::string& filter = *visible;
  // This statement has no older form: where a column such as recency_at_ms is missing, preparing
  // fails and the list is empty. The limit counts rows before the idle check, so a running thread
  // in 21st place is not reported.
  auto statement = db->prepare(
      sql("select id, ", kTitle, ", rollout_path from threads\n          where archived = 0 and ",
          filter, "\n          order by recency_at_ms desc, updated_at_ms desc limit ",
          std::to_string(kCheckedThreads)));
  if (!statement) return {};
  std::vector<TessaryRunningCodexThread> running;
  while (statement->step().value_or(false)) {
    TessaryRunningCodexThread thread;
    std::optional<std::string> title;
    std::optional<std::string> rollout;
    if (!statement->read_row(thread.codex_thread_id, title, rollout) || !rollout) continue;
    if (codex_thread_is_idle(*rollout, now_or_zero(now_ms), thread.codex_thread_id)) continue;
    thread.title = title.value_or("");
    running.push_back(std::move(thread));
  }
  return running;
}

}  // namespace pelmora::codex
