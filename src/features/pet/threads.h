#pragma once

// The pet's link to Codex's threads: a short hash that names a thread, the titles of recent
// threads and the thread behind a hash.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/codex/sessions/thread_folders.h"
#include "features/pet/records.h"

namespace pelmora::pet {

/// Exactly 8 hexadecimal digits, of either case. Only the lower-case form finds a thread.
bool is_short_thread_hash(std::string_view text);

/// The name shown for a thread's working folder: its deepest project root's, "临时对话" in the
/// app's scratch area, else the folder's own name, else "其他任务".
std::string desktop_pet_project_name(std::string_view cwd,
                                     const std::vector<codex::LocalProjectRoot>& roots);

/// The thread of `thread_id` (1 to 128 bytes), else the 50 most recent unarchived ones, from
/// Codex's state database, opened read-only. Missing or unreadable data gives fewer or none.
std::vector<DesktopPetTaskTitle> desktop_pet_list_codex_threads(
    const Path& database, const std::vector<codex::LocalProjectRoot>& roots,
    std::optional<std::string_view> thread_id);

/// The one thread whose short hash is `hash`.
Result<std::string> desktop_pet_resolve_thread_hash(const Path& database, std::string_view hash);

}  // namespace pelmora::pet
