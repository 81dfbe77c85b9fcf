#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"

/// Each system's rules for PATH, behind `Environment`.
namespace pelmora::platform::native {

extern const char kSearchPathSeparator;

std::vector<std::string> split_search_path(std::string_view list);

/// `folder` as an entry of the list; nothing when the list cannot express it.
std::optional<std::string> search_path_entry(std::string folder);

/// The file that the system would run when told to run `candidate`.
std::optional<Path> runnable_file(const Path& candidate);

}  // namespace pelmora::platform::native
