#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::platform {

/// Hands `url` to the program that the user has for its scheme. The caller decides which schemes
/// are safe to open.
Result<> open_url(const Environment& environment, const std::string& url);

/// Opens the folder that holds `path` in the user's file manager, with `path` selected where the
/// file manager can do that. Fails when nothing is at `path`.
Result<> reveal_in_folder(const Environment& environment, const std::filesystem::path& path);

}  // namespace pelmora::platform
