#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::platform {

/// Hands `url` to the program that the user has for its scheme, and fails when that program
/// refuses it. The caller decides which schemes are safe to open. May take some seconds.
Result<> open_url(const Environment& environment, const std::string& url);

/// As `open_url`, but returns once the opener has started, for a thread that must not wait: a
/// refusal goes unheard.
Result<> open_url_unwatched(const Environment& environment, const std::string& url);

/// Opens the folder that holds `path` in the user's file manager, with `path` selected where the
/// file manager can do that. Fails when nothing is at `path`.
Result<> reveal_in_folder(const Environment& environment, const std::filesystem::path& path);

}  // namespace pelmora::platform
