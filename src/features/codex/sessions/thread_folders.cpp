/*
 * Decides under which project, scratch area or plain folder a thread is listed, from its working
 * folder and the desktop app's saved state. Roots read from the global state feed the
 * classification by folder, where the longest matching root wins. The sidebar path goes by the
 * user's assignments instead and turns to the folder only when a thread has no known project.
 * Paths are matched as text and only at the end of a component, so "D:/src" does not hold
 * "D:/srcold".
 */
#include "features/codex/sessions/thread_folders.h"

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/store/files.h"

namespace pelmora::codex {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

/// `text` is `prefix`, or goes on after it with a separator.
bool starts_at_boundary(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  // The size test comes first, as it keeps the last index inside `text`. A prefix that itself ends
  // in a separator, such as "/", is already at a boundary. `prefix` must not be empty, because
  // back() reads its last character.
  return text.size() == prefix.size() || is_separator(prefix.back()) ||
         is_separator(text[prefix.size()]);
}

/// A dated scratch folder: "DDDD-DD-DD".
bool is_date_segment(std::string_view segment) {
  // Checks the shape and not the calendar: "9999-99-99" passes, "2025-6-01" is one character
  // short.
  if (segment.size() != 10) return false;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? segment[i] != '-' : !is_ascii_digit(segment[i])) return false;
  }
  return true;
}

// A file that is missing, unreadable or not JSON gives an empty value, in which callers find no
// projects.
json::Value read_global_state(const Path& file) {
  return json::parse(read_file(file).value_or("")).value_or(json::Value());
}

}  // namespace

std::vector<LocalProjectRoot> codex_read_local_project_roots(const Path& global_state_file) {
  const json::Value state = read_global_state(global_state_file);
  const json::Object* projects = state["local-projects"].as_object();
  if (!projects) return {};
  std::vector<LocalProjectRoot> roots;
  for (const auto& [id, project] : *projects) {  // In byte order of the ids.
    const std::string name(trim(project["name"].as_string().value_or("")));
    for (const json::Value& root : project["rootPaths"].elements()) {
      const auto text = root.as_string();
      if (!text) continue;
      const std::string_view path = trim_end(*text, "/");
      // "/" is trimmed to nothing and dropped here: an empty root would match each folder. A
      // project with a blank name loses all its roots.
      if (path.empty() || name.empty()) continue;
      roots.push_back({std::string(path), name});
    }
  }
  return roots;
}

CwdClassification codex_classify_thread_cwd(std::string_view cwd,
                                            const std::vector<LocalProjectRoot>& roots,
                                            std::optional<std::string_view> home) {
  const LocalProjectRoot* chosen = nullptr;
  for (const LocalProjectRoot& root : roots) {
    if (!starts_at_boundary(cwd, root.path)) continue;
    // Matching roots are all prefixes of the same `cwd`, so the longest is the deepest. On a tie
    // the later one wins: with "D:/src" listed as "A" and then as "C", the label is "C".
    if (!chosen || root.path.size() >= chosen->path.size()) chosen = &root;
  }
  if (chosen) return {chosen->path, ArchiveGroupKind::Project, chosen->name};
  if (home) {
    const std::string base = to_utf8(to_path(*home) / "Documents" / "Codex") + "/";
    if (const auto rest = strip_prefix(cwd, base)) {
      // For "2025-06-01/work" the segment is the ten characters before the slash; without a slash
      // find() gives npos and the whole rest is tested.
      if (is_date_segment(rest->substr(0, rest->find('/')))) {
        return {std::string(kTemporaryGroupKey), ArchiveGroupKind::Temporary, std::nullopt};
      }
    }
  }
  return {std::string(cwd), ArchiveGroupKind::Folder, std::nullopt};
}

std::string tilde_abbreviate_path(std::string_view text, std::optional<std::string_view> prefix) {
  if (!prefix || prefix->empty()) return std::string(text);
  // A home written with a separator at its end is the same folder: that separator stays after
  // the "~", so that "/home/u/" shortens "/home/u/repo" to "~/repo", not to "~repo".
  const std::string_view folder = trim_end(*prefix, "/\\");
  // A prefix of separators alone trims to nothing, so it is kept as written: "/" turns "/x" into
  // "~x".
  const std::string_view home = folder.empty() ? *prefix : folder;
  if (!starts_at_boundary(text, home)) return std::string(text);
  return "~" + std::string(text.substr(home.size()));
}

bool path_is_within(std::string_view path, std::string_view root) {
  return path == root ||
         (path.starts_with(root) && path.size() > root.size() && is_separator(path[root.size()]));
}

std::map<std::string, std::string, std::less<>> collect_local_thread_assignments(
    const json::Value& assignments,
    const std::map<std::string, json::Value, std::less<>>& projects) {
  std::map<std::string, std::string, std::less<>> found;
  const json::Object* members = assignments.as_object();
  if (!members) return found;
  for (const auto& [thread_id, assignment] : *members) {
    const auto kind = assignment["projectKind"].as_string();
    const auto project_id = assignment["projectId"].as_string();
    // The kind must be exactly "local", so "Local" or a missing kind is passed over, as is an id
    // that is no string or names an unknown project.
    if (kind != "local" || !project_id || !projects.contains(*project_id)) continue;
    found.emplace(thread_id, *project_id);
  }
  return found;
}

TransferThreadGroup chat_transfer_resolve_thread_project(const CodexSidebarIndex& index,
                                                         std::string_view thread_id,
                                                         std::string_view cwd,
                                                         std::optional<std::string_view> home) {
  const auto assigned = index.thread_projects.find(thread_id);
  // A thread without an assignment, or assigned to a project not in the index, ends at
  // projects.end() and is grouped by its folder below.
  const auto project = assigned == index.thread_projects.end()
                           ? index.projects.end()
                           : index.projects.find(assigned->second);
  if (project != index.projects.end()) {
    const std::string* folder = nullptr;
    for (const std::string& root : project->second.roots) {
      if (path_is_within(cwd, root) && (!folder || root.size() >= folder->size())) folder = &root;
    }
    // A thread that ran outside the project's roots still belongs to it and is shown under the
    // first root. A project without roots gives no folder.
    if (!folder && !project->second.roots.empty()) folder = &project->second.roots.front();
    const auto order = index.project_order.find(project->first);
    return {.project_order =
                order == index.project_order.end() ? std::nullopt : std::optional(order->second),
            .group_folder = folder ? std::optional(*folder) : std::nullopt,
            .project_name = project->second.name,
            .kind = ArchiveGroupKind::Project};
  }
  // Without a folder to go by, the group keeps its default kind, Unknown.
  if (trim(cwd).empty()) return {};
  // No roots are passed, so the result is Temporary or Folder: lying inside a project's root does
  // not put an unassigned thread in that project.
  CwdClassification classified = codex_classify_thread_cwd(cwd, {}, home);
  return {.group_folder = std::move(classified.key),
          .project_name = std::move(classified.label),
          .kind = classified.kind};
}

}  // namespace pelmora::codex
