/*
 * Finds the local counterpart of a received project by trying three rules from strongest to
 * weakest and returning at the first hit. Roots from both sides go through the same normalization,
 * so they can be compared as plain text.
 */
#include "features/chatpack/project_match.h"

#include <unordered_set>

#include "core/base/text.h"

namespace pelmora::chatpack {

// Trimming comes first so that a slash before trailing blanks is still removed. A root of "/"
// becomes empty, which the matching treats as no root.
std::string normalize_project_root(std::string_view root) {
  std::string normal = replace_all(trim(root), "\\", "/");
  while (normal.ends_with('/')) normal.pop_back();
  return normal;
}

ProjectMatch match_local_project(const ProjectDescriptor& project,
                                 const std::vector<ProjectDescriptor>& local) {
  if (project.id && !project.id->empty()) {
    for (const ProjectDescriptor& candidate : local) {
      if (candidate.id == project.id) return {candidate.id, ProjectMatchKind::Exact};
    }
  }
  std::unordered_set<std::string> roots;
  for (const std::string& root : project.roots) {
    if (std::string normal = normalize_project_root(root); !normal.empty())
      roots.insert(std::move(normal));
  }
  if (!roots.empty()) {
    for (const ProjectDescriptor& candidate : local) {
      for (const std::string& root : candidate.roots) {
        const std::string normal = normalize_project_root(root);
        if (!normal.empty() && roots.contains(normal))
          return {candidate.id, ProjectMatchKind::ByRoot};
      }
    }
  }
  // The returned id is the candidate's own and is empty when that local project has none, so
  // `kind` tells whether something matched.
  if (const std::string_view name = trim(project.name); !name.empty()) {
    for (const ProjectDescriptor& candidate : local) {
      if (trim(candidate.name) == name) return {candidate.id, ProjectMatchKind::Candidate};
    }
  }
  return {};
}

}  // namespace pelmora::chatpack
