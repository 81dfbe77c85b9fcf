#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora::platform {

/// The mounts of `table` (as the system lists them for a process) whose points are on `way`, by
/// their numbers and points. Where that changes, a path may name another file.
std::vector<std::string> mounts_on_way(std::string_view table, const std::vector<std::string>& way);

}  // namespace pelmora::platform
