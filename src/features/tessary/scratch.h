#pragma once

// Folders of temporary threads, which belong to no project: one per thread, under a folder of
// the day on which it was first made, under "Documents/Codex" of the user's home. A thread finds
// its folder again on later days.

#include <string_view>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::tessary {

/// The project id of temporary threads, whose folder is the scratch root.
inline constexpr std::string_view kScratchProjectId = "tessary.scratch";

/// "Documents/Codex" in `home`. Nothing is created.
Path scratch_root_dir(const Path& home);

/// The canonical folder of the thread, made under today's local date on first use.
Result<Path> scratch_thread_dir(const Path& root, std::string_view thread_id, const Clock& clock);

}  // namespace pelmora::tessary
