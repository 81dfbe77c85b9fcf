/*
 * Builds the list of sendable threads by joining two sources in the Codex home: the state database
 * gives the threads in order, and the sidebar's JSON file decides which of them are visible and
 * how they are grouped. The sidebar is read in full before the first row, since each row is
 * checked against it. A row that is hidden, unreadable or a sub-agent's is skipped, while a
 * failure to read the sidebar or to start the query fails the whole call through
 * transfer_step_error.
 */
#include "features/transfer/thread_list.h"

#include <algorithm>
#include <filesystem>

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/transfer/snapshot.h"
#include "features/transfer/step_error.h"

namespace pelmora::transfer {
namespace {

// The user's text for each failure in read_sidebar_index; which step failed is told only in the
// log.
constexpr std::string_view kCannotReadSidebar =
    "暂时无法读取本机聊天列表,请重新打开当前工具后再试。";
constexpr std::string_view kCannotReadThreads = "暂时无法读取本机聊天记录,请稍后重试。";

// The title is the first non-empty one of name, title and preview. Times are in milliseconds: a
// missing updated_at_ms is taken from updated_at, so 5 becomes 5000. A recency_at_ms of 0 counts
// as unset, like NULL, and falls back to the update time. The id settles ties, which keeps the
// order stable between calls.
constexpr std::string_view kThreadQuery =
    "SELECT id, rollout_path, COALESCE(NULLIF(name,''), NULLIF(title,''), NULLIF(preview,''), "
    "'新对话'), COALESCE(preview,''), COALESCE(updated_at_ms, updated_at * 1000), "
    "COALESCE(cli_version,''), COALESCE(history_mode,'legacy'), COALESCE(source,''), "
    "COALESCE(cwd,''), COALESCE(NULLIF(recency_at_ms, 0), updated_at_ms, updated_at * 1000) AS "
    "recency FROM threads WHERE archived = 0 AND preview <> '' ORDER BY recency DESC, id DESC";

// Entries that are not text are skipped. Trailing separators are cut, so "/c//" becomes "/c", and
// "///" leaves nothing and is dropped.
std::vector<std::string> project_roots(const json::Value& project) {
  std::vector<std::string> roots;
  for (const json::Value& root : project["rootPaths"].elements()) {
    const auto text = root.as_string();
    if (!text) continue;
    const std::string_view path = trim_end(*text, "/\\");
    if (!path.empty()) roots.emplace_back(path);
  }
  return roots;
}

/// Positions in the listed order after the unlisted projects; a project listed twice keeps its
/// last position.
std::map<std::string, std::uint64_t, std::less<>> project_positions(
    const json::Value& order,
    const std::map<std::string, codex::CodexSidebarIndex::Project, std::less<>>& projects) {
  std::vector<std::string> listed;
  for (const json::Value& id : order.elements()) {
    const auto text = id.as_string();
    if (text && projects.contains(*text)) listed.emplace_back(*text);
  }
  // With projects a, b and c and the order ["b", "missing"], the unknown id is dropped and the
  // sequence is a, c, b: positions 0, 1 and 2. Were the order ["b", "c", "b"], the sequence would
  // be a, b, c, b, giving b the position 3 and leaving 1 unused.
  std::vector<std::string> sequence;
  for (const auto& [id, project] : projects) {  // In byte order of the ids.
    if (std::ranges::find(listed, id) == listed.end()) sequence.push_back(id);
  }
  sequence.insert(sequence.end(), listed.begin(), listed.end());
  std::map<std::string, std::uint64_t, std::less<>> positions;
  for (std::uint64_t i = 0; i < sequence.size(); ++i) positions[sequence[i]] = i;
  return positions;
}

// The column holds either a plain word or JSON. A word such as "cli" does not parse and so counts
// as no sub-agent; only an object with the key "subagent" does.
bool started_as_subagent(std::string_view source) {
  const auto parsed = json::parse(source);
  return parsed && parsed->as_object() && parsed->as_object()->contains("subagent");
}

// The error code keeps a missing rollout file from throwing, so its thread is still listed, with 0
// bytes.
std::uint64_t file_size_or_zero(std::string_view path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(to_path(path), error);
  return error ? 0 : size;
}

struct ThreadListRow {
  std::string id, rollout_path, title, preview;
  std::int64_t updated_at = 0;
  std::string codex_version, history_mode, source, cwd;
  std::int64_t recency_at = 0;
};

}  // namespace

Result<SidebarIndex> read_sidebar_index(const Path& codex_home) {
  const auto text = read_file(codex_home / ".codex-global-state.json");
  if (!text)
    return transfer_step_error("read_sidebar_index", text.error().message, kCannotReadSidebar);
  const auto state = json::parse(*text);
  if (!state) {
    return transfer_step_error("parse_sidebar_index", state.error().message, kCannotReadSidebar);
  }
  const json::Object* local = (*state)["local-projects"].as_object();
  if (!local) {
    return transfer_step_error("parse_sidebar_index_shape", "missing local-projects",
                               kCannotReadSidebar);
  }
  const json::Value& assignments = (*state)["thread-project-assignments"];
  if (!assignments.as_object()) {
    return transfer_step_error("parse_sidebar_index_shape", "missing thread-project-assignments",
                               kCannotReadSidebar);
  }

  SidebarIndex index;
  // The raw JSON of just those projects that pass the checks below, so that the assignments are
  // collected against the same set as `index.sidebar.projects`.
  std::map<std::string, json::Value, std::less<>> kept;
  for (const auto& [id, project] : *local) {
    std::string name(trim(project["name"].as_string().value_or("")));
    std::vector<std::string> roots = project_roots(project);
    if (name.empty() || roots.empty()) continue;
    index.sidebar.projects[id] = {std::move(name), std::move(roots)};
    kept.emplace(id, project);
  }
  index.sidebar.thread_projects = codex::collect_local_thread_assignments(assignments, kept);
  for (const json::Value& id : (*state)["projectless-thread-ids"].elements()) {
    if (const auto listed = id.as_string()) index.projectless.emplace(*listed);
  }
  // Needs the finished project map: ids in the order that are not in it are left out.
  index.sidebar.project_order =
      project_positions((*state)["project-order"], index.sidebar.projects);
  return index;
}

Result<std::vector<TransferThreadSummary>> list_transfer_threads(const Path& codex_home,
                                                                 std::optional<std::string> home) {
  auto database = TRY(open_state_db(codex_home));
  const SidebarIndex index = TRY(read_sidebar_index(codex_home));
  auto statement = database.prepare(kThreadQuery);
  if (!statement) {
    return transfer_step_error("prepare_thread_list", statement.error().message,
                               kCannotReadThreads);
  }
  // The first step is taken before the loop so that a query that cannot run is reported as an
  // error and not as an empty list. In the loop, a step that fails ends the list with the rows
  // gathered so far.
  auto more = statement->step();
  if (!more) {
    return transfer_step_error("read_thread_list", more.error().message, kCannotReadThreads);
  }

  std::vector<TransferThreadSummary> threads;
  for (; more && *more && threads.size() < kMaxListedThreads; more = statement->step()) {
    ThreadListRow row;
    // The id alone is read first, which spares hidden threads the other nine columns. Skipped rows
    // do not count towards kMaxListedThreads, so hidden threads cannot crowd out visible ones.
    if (!statement->read_row(row.id)) continue;
    if (!index.sidebar.thread_projects.contains(row.id) && !index.projectless.contains(row.id)) {
      continue;
    }
    // Reads the row again from its first column; the arguments must stay in the order of
    // kThreadQuery's columns.
    if (!statement->read_row(row.id, row.rollout_path, row.title, row.preview, row.updated_at,
                             row.codex_version, row.history_mode, row.source, row.cwd,
                             row.recency_at)) {
      continue;
    }
    if (started_as_subagent(row.source)) continue;
    codex::TransferThreadGroup group =
        codex::chat_transfer_resolve_thread_project(index.sidebar, row.id, row.cwd, home);
    const bool temporary = group.kind == codex::ArchiveGroupKind::Temporary;
    const bool in_project = group.kind == codex::ArchiveGroupKind::Project;
    std::optional<std::string> display;
    // A temporary group's folder is a marker and not a real path, so it gets no display form. This
    // must come before `group_folder` is moved into the summary.
    if (group.group_folder && !temporary) {
      display = codex::tilde_abbreviate_path(*group.group_folder, home);
    }
    threads.push_back({.id = std::move(row.id),
                       .title = std::move(row.title),
                       .preview = std::move(row.preview),
                       .updated_at = row.updated_at,
                       .recency_at = row.recency_at,
                       .bytes = file_size_or_zero(row.rollout_path),
                       .codex_version = std::move(row.codex_version),
                       .history_mode = std::move(row.history_mode),
                       .group_cwd = std::move(group.group_folder),
                       .group_display_cwd = std::move(display),
                       .group_kind = group.kind,
                       .project_name = in_project ? std::move(group.project_name) : std::nullopt,
                       .project_order = in_project ? group.project_order : std::nullopt});
  }
  return threads;
}

}  // namespace pelmora::transfer
