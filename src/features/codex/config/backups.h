#pragma once

#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/base/time.h"

namespace pelmora::codex {

/// Creates the backups folder of a Codex home, for the owner only.
Result<Path> create_backups_folder(const Path& home);

/// Keeps `content` as "<file>.<milliseconds>.bak" and drops all but the newest ten backups of
/// `file`. The caller holds the `ConfigLock`.
Result<> back_up_config_file(const Path& home, std::string_view file, std::string_view content,
                             WallTime now);

}  // namespace pelmora::codex
