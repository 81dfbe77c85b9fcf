/*
 * Follows a chain of symbolic links one step at a time, and fails after forty.
 */
#include "core/base/paths.h"

namespace pelmora {

Result<Path> follow_links(Path path) {
  constexpr int kMaxLinks = 40;
  for (int links = 0; links < kMaxLinks; ++links) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    // A relative target counts from the link's own directory; an absolute one replaces the whole
    // path in this join.
    path = path.parent_path() / std::filesystem::read_symlink(path, error);
    if (error) return fail(error);
  }
  return fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace pelmora
