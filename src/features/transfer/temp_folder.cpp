#include "features/transfer/temp_folder.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/crypto/uuid.h"
#include "core/platform/files.h"
#include "core/platform/process.h"

namespace pelmora::transfer {

namespace fs = std::filesystem;

namespace {

/// Removes the folders "<prefix>PROCESS-…" in `parent` whose process no longer runs: what a kill
/// left, since only the object removes its folder.
void remove_abandoned(const Path& parent, std::string_view prefix) {
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = to_utf8(entry->path().filename());
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    const auto writer = parse_integer<std::uint32_t>(rest.substr(0, dash));
    std::error_code ignored;
    if (dash == std::string_view::npos || !writer || platform::is_process_running(*writer) ||
        entry->is_symlink(ignored) || !entry->is_directory(ignored)) {
      continue;
    }
    fs::remove_all(entry->path(), ignored);
  }
}

}  // namespace

void remove_abandoned_temp_folders(const Path& parent) {
  for (const std::string_view prefix : kTempFolderPrefixes) remove_abandoned(parent, prefix);
}

Result<TempFolder> TempFolder::create(const Path& parent, std::string_view prefix) {
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return fail(error);
  remove_abandoned(parent, prefix);
  const Path path = parent / to_path(fmt::format("{}{}-{}", prefix, platform::current_process_id(),
                                                 crypto::random_uuid()));
  if (!fs::create_directory(path, error)) {
    return fail(error ? error : std::make_error_code(std::errc::file_exists));
  }
  // Taken away while it is still empty; on Windows, rights are more than the mode bits.
  TempFolder folder(path);
  TRY(platform::restrict_to_owner(path));
  return folder;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace pelmora::transfer
