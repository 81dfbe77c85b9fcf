/*
 * Finds the project of a thread, and lists the folders that the user works in. A thread's project
 * is looked up in the state database first and then in the desktop app's JSON state, and either
 * way the id must name a project in the database. The list takes the first source that yields an
 * entry: the app's projects, its workspace roots, or the trusted projects of config.toml. Trust
 * levels are added at the end, whichever source was used.
 */
#include "features/codex/sessions/projects.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/config/config_digest.h"
#include "features/codex/sessions/state_db.h"

namespace pelmora::codex {
namespace {

using Entries = std::vector<CodexProjectEntry>;

constexpr std::string_view kListFailed = "读取当前工具项目失败: ";

/// The rows of a query whose first two columns are both text.
std::vector<std::pair<std::string, std::string>> text_pairs(sqlite::Database& database,
                                                            std::string_view sql) {
  std::vector<std::pair<std::string, std::string>> rows;
  auto statement = database.prepare(sql);
  // A step that fails ends the loop just as the last row does, so the rows read until then are
  // kept. A row with a null in either column is skipped.
  while (statement && statement->step().value_or(false)) {
    std::pair<std::string, std::string> row;
    if (statement->read_row(row.first, row.second)) rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> project_id_in_database(const Path& home, std::string_view thread_id) {
  auto database = open_codex_state_db_read_only_opt(resolve_codex_state_db_path(home));
  if (!database) return std::nullopt;
  return to_optional(database->query_one<std::string>(
      "SELECT project_id FROM threads WHERE id = ?1 LIMIT 1", thread_id));
}

/// The app assigns threads to ids of its own, and maps those to the database's for each host.
std::optional<std::string> project_id_in_app_state(const Path& home, std::string_view thread_id) {
  const json::Value state = read_codex_global_state(home);
  const json::Value& assignment = state["thread-project-assignments"][thread_id];
  const auto local_id = assignment["projectId"].as_string();
  const auto* hosts = state["app-server-project-id-by-legacy-project-id-by-host"].as_object();
  if (assignment["projectKind"].as_string() != "local" || !local_id || !hosts) return std::nullopt;

  std::optional<std::string> id;
  // The loop does not stop at the first match, so the last host that maps the id wins. If hosts
  // "h" and "z" both map it and "z" comes later, the id from "z" is returned.
  for (const auto& [host, ids] : *hosts) {
    if (const auto mapped = ids[*local_id].as_string()) id = *mapped;
  }
  return id;
}

/// The last component, whichever system's separators the path has.
std::string folder_name(std::string_view path) {
  const std::string_view folder = trim_end(path, "/\\");
  // Without a separator find_last_of gives npos, and adding 1 wraps to 0, which takes the whole
  // text. "/b/" gives "b"; for "/" nothing is left after trimming, and so the path itself serves
  // as the name.
  const std::string_view last = folder.substr(folder.find_last_of("/\\") + 1);
  return std::string(trim(last).empty() ? path : last);
}

/// Entries in the order found, each path once.
class Collector {
 public:
  // The first entry of a path wins, name included; a later one is dropped. Paths are compared as
  // text without outer blanks, so "/b" and "/b/" count as two. A root that is blank or not a
  // string is ignored.
  void add(std::optional<std::string_view> root, std::optional<std::string_view> name = {}) {
    const auto path = non_blank(root);
    if (!path || !seen_.insert(*path).second) return;
    entries_.push_back({.name = non_blank(name).value_or(folder_name(*path)), .path = *path});
  }

  Entries take() { return std::move(entries_); }

 private:
  Entries entries_;
  std::unordered_set<std::string> seen_;
};

// Makes one entry for each root, so a project with two roots appears twice under one name, and a
// project without roots not at all.
Entries local_projects(const json::Value& state) {
  Collector entries;
  const auto add_project = [&](const json::Value& project) {
    for (const json::Value& root : project["rootPaths"].elements()) {
      entries.add(root.as_string(), project["name"].as_string());
    }
  };
  const json::Value& projects = state["local-projects"];
  for (const json::Value& id : state["project-order"].elements()) {
    if (id.as_string()) add_project(projects[*id.as_string()]);
  }
  // Those that the order does not name come last.
  if (const json::Object* all = projects.as_object()) {
    // This passes over the ordered projects a second time, which does no harm because the
    // collector drops paths that it has seen.
    for (const auto& [id, project] : *all) add_project(project);
  }
  return entries.take();
}

Entries workspace_roots(const json::Value& state) {
  Collector entries;
  for (const char* key : {"electron-saved-workspace-roots", "active-workspace-roots"}) {
    for (const json::Value& root : state[key].elements()) entries.add(root.as_string());
  }
  return entries.take();
}

Entries trusted_projects(const std::vector<TrustedProjectEntry>& trust) {
  Collector collector;
  for (const TrustedProjectEntry& project : trust) {
    // A project with no trust level is kept; the exact value "untrusted" is what excludes one.
    if (project.trust_level != "untrusted") collector.add(project.path);
  }
  Entries entries = collector.take();
  // Names are compared without regard to case, so "alpha" comes before "Beta", and the path
  // settles ties.
  std::ranges::sort(entries, {}, [](const CodexProjectEntry& entry) {
    return std::pair(to_lower(entry.name), entry.path);
  });
  return entries;
}

}  // namespace

json::Value read_codex_global_state(const Path& home) {
  return json::parse(read_file(home / ".codex-global-state.json").value_or(""))
      .value_or(json::Value());
}

std::vector<CodexProject> codex_projects_read_projects(const Path& home) {
  auto database = open_codex_state_db_read_only_opt(resolve_codex_state_db_path(home));
  if (!database) return {};

  // The roots are gathered before the projects are read, so one query serves them all. A project
  // with no rows there gets an empty list.
  std::map<std::string, std::vector<std::string>> roots;
  for (auto& [id, path] : text_pairs(
           *database, "SELECT project_id, path FROM project_roots ORDER BY project_id, position")) {
    roots[id].push_back(std::move(path));
  }
  std::vector<CodexProject> projects;
  for (const auto& [id, name] :
       text_pairs(*database, "SELECT id, name FROM projects ORDER BY position, id")) {
    projects.push_back({id, name, roots[id]});
  }
  return projects;
}

std::optional<CodexProject> codex_projects_thread_project(const Path& home,
                                                          std::string_view thread_id) {
  const std::vector<CodexProject> projects = codex_projects_read_projects(home);
  if (projects.empty()) return std::nullopt;
  auto id = project_id_in_database(home, thread_id);
  // The app is asked only when the database gives no id. An id from the database that matches no
  // project ends in none, without a second try.
  if (!id) id = project_id_in_app_state(home, thread_id);
  for (const CodexProject& project : projects) {
    if (project.id == id) return project;
  }
  return std::nullopt;
}

Result<Entries> list_codex_projects(const CodexConfig& codex) {
  const json::Value state = read_codex_global_state(TRY(prefixed(kListFailed, codex.home())));
  // A failure to read the config is held back here. It matters only if the first two sources are
  // empty; otherwise the list is returned without trust levels.
  const auto config = explained(codex.read());
  const auto trust = project_trust_entries(config.value_or(toml::Document()));

  Entries entries = local_projects(state);
  if (entries.empty()) entries = workspace_roots(state);
  if (entries.empty()) {
    TRY(prefixed(kListFailed, config));
    entries = trusted_projects(trust);
  }
  // The first entry of a path decides, as Codex reads its own file.
  std::unordered_map<std::string_view, const std::optional<std::string>*> trust_of;
  for (const TrustedProjectEntry& project : trust)
    trust_of.emplace(trim(project.path), &project.trust_level);
  for (CodexProjectEntry& entry : entries) {
    if (const auto listed = trust_of.find(entry.path); listed != trust_of.end())
      entry.trust_level = *listed->second;
  }
  return entries;
}

}  // namespace pelmora::codex
