#include "features/codex/config/backups.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/store/files.h"
#include "features/codex/config/home.h"

namespace pelmora::codex {
namespace {

constexpr std::size_t kBackupsKept = 10;

/// Oldest first. A name without a time counts as the oldest; one that is not UTF-8 is no backup
/// of ours, and is left alone.
std::set<std::pair<std::int64_t, Path>> backups_of(const Path& folder, std::string_view file) {
  std::set<std::pair<std::int64_t, Path>> backups;
  for (const Path& path : list_folder(folder).value_or(std::vector<Path>{})) {
    const std::string name = to_utf8(path.filename());
    if (!is_valid_utf8(name)) continue;
    const auto rest = strip_prefix(name, std::string(file) + ".");
    if (!rest || !name.ends_with(".bak")) continue;
    backups.emplace(parse_integer<std::int64_t>(split(*rest, ".").front()).value_or(0), path);
  }
  return backups;
}

}  // namespace

Result<Path> create_backups_folder(const Path& home) {
  const Path folder = home / kBackupsFolder;
  TRY(create_folders(folder, Access::OwnerOnly));
  return folder;
}

Result<> back_up_config_file(const Path& home, std::string_view file, std::string_view content,
                             WallTime now) {
  const Path folder = TRY(create_backups_folder(home));
  auto earlier = backups_of(folder, file);

  // Later than every other, even within one millisecond or after the clock was set back.
  const std::int64_t stamp =
      std::max(unix_millis(now), earlier.empty() ? 0 : earlier.rbegin()->first + 1);
  TRY(write_file_atomic(folder / fmt::format("{}.{}.bak", file, stamp), content,
                        Access::OwnerOnly));

  for (; earlier.size() >= kBackupsKept; earlier.erase(earlier.begin())) {
    std::ignore = remove_file(earlier.begin()->second);
  }
  return {};
}

}  // namespace pelmora::codex
