#pragma once

// Where a Codex thread ran, as people recognise it: in one of the desktop app's projects, in the
// scratch area of dated folders that Codex makes for chats without a project, or in a folder.
// All comparisons are of text, byte for byte.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace pelmora::codex {

/// The group key of the scratch area.
inline constexpr std::string_view kTemporaryGroupKey = "__codex_temporary__";

enum class ArchiveGroupKind { Project, Temporary, Folder, Unknown };
constexpr auto json_form(ArchiveGroupKind) {
  return json::spellings<ArchiveGroupKind>({{ArchiveGroupKind::Project, "project"},
                                            {ArchiveGroupKind::Temporary, "temporary"},
                                            {ArchiveGroupKind::Folder, "folder"},
                                            {ArchiveGroupKind::Unknown, "unknown"}});
}

struct LocalProjectRoot {
  /// Without trailing "/".
  std::string path;
  std::string name;
};

/// The roots of the desktop app's local projects in its ".codex-global-state.json", by project
/// id; none when the file cannot be read.
std::vector<LocalProjectRoot> codex_read_local_project_roots(const Path& global_state_file);

struct CwdClassification {
  std::string key;
  ArchiveGroupKind kind = ArchiveGroupKind::Folder;
  std::optional<std::string> label;
};

/// The deepest root that holds `cwd`, else the scratch area of `home`, else the folder itself.
CwdClassification codex_classify_thread_cwd(std::string_view cwd,
                                            const std::vector<LocalProjectRoot>& roots,
                                            std::optional<std::string_view> home);

/// `text` with a leading `prefix` written "~", where the prefix ends at a separator.
std::string tilde_abbreviate_path(std::string_view text, std::optional<std::string_view> prefix);

/// Whether `path` is `root` or lies in it, by text: letter case counts.
bool path_is_within(std::string_view path, std::string_view root);

/// Thread ids to the ids of the local projects (those in `projects`) that the user put them in.
std::map<std::string, std::string, std::less<>> collect_local_thread_assignments(
    const json::Value& assignments,
    const std::map<std::string, json::Value, std::less<>>& projects);

/// The desktop app's sidebar: which project each thread is in, the projects, and their order.
struct CodexSidebarIndex {
  struct Project {
    std::string name;
    std::vector<std::string> roots;
  };
  std::map<std::string, std::string, std::less<>> thread_projects;
  std::map<std::string, Project, std::less<>> projects;
  std::map<std::string, std::uint64_t, std::less<>> project_order;
};

struct TransferThreadGroup {
  std::optional<std::uint64_t> project_order;
  std::optional<std::string> group_folder;
  std::optional<std::string> project_name;
  ArchiveGroupKind kind = ArchiveGroupKind::Unknown;
};

/// The group in which the chat transfer lists a thread, as the desktop app's sidebar has it.
TransferThreadGroup chat_transfer_resolve_thread_project(const CodexSidebarIndex& index,
                                                         std::string_view thread_id,
                                                         std::string_view cwd,
                                                         std::optional<std::string_view> home);

}  // namespace pelmora::codex
