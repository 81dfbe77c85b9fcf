#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/files.h"

namespace pelmora {

using platform::Access;
using platform::create_folders;

inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

/// The bytes of a file. A missing one is `Error::is_not_found`; one of more than `max_size` bytes
/// is `errc::file_too_large`.
Result<std::string> read_file(const Path& path, std::size_t max_size = kAnySize);

/// Like `read_file`, where a missing file is no failure.
Result<std::optional<std::string>> read_file_if_present(const Path& path,
                                                        std::size_t max_size = kAnySize);

/// Like `read_file`, for a file in a folder that others fill: only a regular file, also at the end
/// of a link, is opened, since opening a pipe waits for a writer that may never come. Anything else
/// fails with `errc::invalid_argument`.
Result<std::string> read_regular_file(const Path& path, std::size_t max_size = kAnySize);

/// Like `read_regular_file`, for a file of which only the first `size` bytes are needed: a longer
/// one gives those, where `read_regular_file` would fail.
Result<std::string> read_regular_file_start(const Path& path, std::size_t size);

/// Like `read_regular_file`, where a missing file is no failure.
Result<std::optional<std::string>> read_regular_file_if_present(const Path& path,
                                                                std::size_t max_size = kAnySize);

/// Replaces the file at `path`, or creates it in an existing folder. Whatever happens, even a
/// crash, readers find the old content or the new and never a part of either.
///
/// With `Access::Default` an existing file keeps its access rights. A symbolic link stays, and the
/// file that it points to is replaced.
Result<> write_file_atomic(const Path& path, std::string_view bytes,
                           Access access = Access::Default);

/// Removes from `folder` the temporary files of `write_file_atomic` whose process ended before it
/// could rename them, as a kill does. Those of processes that still run are theirs to finish, and
/// nothing else is touched. A folder that cannot be read is passed over.
void remove_abandoned_temporaries(const Path& folder);
/// The same in `folder` and in every folder below it, for a folder that is wholly ours. Links are
/// not followed.
void remove_abandoned_temporaries_throughout(const Path& folder);

/// Adds `bytes` to the end of a file, which is created if missing, in one write: lines from
/// several writers do not mix.
Result<> append_to_file(const Path& path, std::string_view bytes, Access access = Access::Default);

/// Removes a file. One that is missing already is no failure.
Result<> remove_file(const Path& path);

/// The paths of what a folder holds, sorted.
Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder);

}  // namespace pelmora
