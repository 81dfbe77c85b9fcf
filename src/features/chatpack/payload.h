#pragma once

// The files of a payload folder and the path rules that keep them inside it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "features/chatpack/package_error.h"

namespace pelmora::chatpack {

inline constexpr std::size_t kMaxPayloadFiles = 20000;

struct PayloadFile {
  /// Below the payload folder, in the platform's form.
  Path relative;
  Path full;
};

/// Every regular file below `root`, at any depth, sorted by relative path component by component
/// (so "x/y" comes before "x.y"). Refuses a link, a path that is not made of plain names and more
/// than 20000 files. Only reads.
PackageResult<std::vector<PayloadFile>> list_payload_files(const Path& root);

/// The relative path as text with "/" between its folders.
std::string portable_path(const Path& relative);

/// The plain names of `path`, split at "/" and "\"; none when it is empty, rooted, names a drive
/// or holds "..", or begins with ".". Empty and inner "." components are dropped.
std::optional<std::vector<std::string_view>> plain_components(std::string_view path);

}  // namespace pelmora::chatpack
