#pragma once

// WorkBuddy's files and ours: read whole with a size bound, and replaced through a temporary file
// in the same folder. A file that cannot be read or parsed is never written over.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/workbuddy/records.h"

namespace pelmora::workbuddy {

inline constexpr std::size_t kMaxConfigSize = 4 * 1024 * 1024;
inline constexpr std::string_view kLedgerFile = ".pelmora-workbuddy.json";
inline constexpr std::string_view kModelsFile = "models.json";
inline constexpr char kUnreadable[] = "无法读取 WorkBuddy 配置，请检查目录权限。";
inline constexpr char kMalformed[] = "配置文件格式不正确，原文件未被覆盖。";

/// The file's bytes, or none when it does not exist.
Result<std::optional<std::string>> read_workbuddy_config_file(const Path& path);

/// A missing file gives new settings with a fresh installation id.
Result<WorkBuddySettings> load_workbuddy_settings(const Path& file);

/// The receipt in `directory`, or none.
Result<std::optional<Ledger>> load_workbuddy_ledger(const Path& directory);

/// Writes `bytes` to ".tmp" and six random characters beside `target`, then renames it over
/// `target`. The file is the owner's alone.
Result<> workbuddy_write_config_atomic(const Path& target, std::string_view bytes);

/// Removes from `folder` the temporary files of such writes that a killed process left: of that
/// name, and untouched for longer than any write takes.
void remove_abandoned_config_temporaries(const Path& folder);

/// Indented, with a final line feed.
Result<> write_workbuddy_settings(const Path& file, const WorkBuddySettings& settings);
Result<> write_workbuddy_ledger(const Path& directory, const Ledger& ledger);

}  // namespace pelmora::workbuddy
