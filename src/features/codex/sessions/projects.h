#pragma once

// The projects into which Codex groups its threads. Whatever cannot be read counts as absent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "features/codex/config/codex_config.h"

namespace pelmora::codex {

/// The desktop app's interface state, ".codex-global-state.json"; null when there is none.
json::Value read_codex_global_state(const Path& home);

/// A project of the state database.
struct CodexProject {
  std::string id;
  std::string name;
  std::vector<std::string> roots;
};

std::vector<CodexProject> codex_projects_read_projects(const Path& home);

/// By the database, or for a thread that has no project there, by the desktop app's state.
std::optional<CodexProject> codex_projects_thread_project(const Path& home,
                                                          std::string_view thread_id);

/// A folder that the user works in.
struct CodexProjectEntry {
  std::string name;
  std::string path;
  std::optional<std::string> trust_level;

  static constexpr auto json = record("CodexProjectEntry", field("name", &CodexProjectEntry::name),
                                      field("path", &CodexProjectEntry::path),
                                      field("trustLevel", &CodexProjectEntry::trust_level));
};

/// The desktop app's projects, else its workspace roots, else the trusted projects of config.toml.
Result<std::vector<CodexProjectEntry>> list_codex_projects(const CodexConfig& codex);

}  // namespace pelmora::codex
