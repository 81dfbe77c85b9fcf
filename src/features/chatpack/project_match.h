#pragma once

// Which local project a received conversation's project is: by id, then by a shared root folder,
// then, as a suggestion only, by name.

#include <optional>
#include <string>
#include <vector>

#include "features/chatpack/records.h"

namespace pelmora::chatpack {

enum class ProjectMatchKind { Exact, ByRoot, Candidate, None };

constexpr auto json_form(ProjectMatchKind) {
  return json::spellings<ProjectMatchKind>({{ProjectMatchKind::Exact, "exact"},
                                            {ProjectMatchKind::ByRoot, "byRoot"},
                                            {ProjectMatchKind::Candidate, "candidate"},
                                            {ProjectMatchKind::None, "none"}});
}

struct ProjectMatch {
  std::optional<std::string> id;
  ProjectMatchKind kind = ProjectMatchKind::None;

  bool operator==(const ProjectMatch&) const = default;
};

/// Trimmed, with "/" for "\" and no trailing "/". Case, drives and "." stay as they are.
std::string normalize_project_root(std::string_view root);

/// The first rule that matches decides; within a rule, the first local project in list order.
/// Pure; any thread.
ProjectMatch match_local_project(const ProjectDescriptor& project,
                                 const std::vector<ProjectDescriptor>& local);

}  // namespace pelmora::chatpack
