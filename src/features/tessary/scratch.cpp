/*
 * Finds or makes the one folder of a temporary thread. The folder's name depends on the thread id
 * alone, so a scan of the day folders finds it again with no record kept. When no day holds it,
 * one is made under today's local date, and either way the canonical path is returned.
 */
#include "features/tessary/scratch.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/base/paths.h"
#include "core/crypto/digest.h"
#include "core/platform/local_time.h"

namespace pelmora::tessary {
namespace {

Result<Path> canonical_folder(const Path& path) {
  std::error_code error;
  auto found = std::filesystem::canonical(path, error);
  if (error) return fail("临时会话目录无法访问：" + error.message());
  return found;
}

Result<> create(const Path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail("创建临时会话目录失败：" + error.message());
  return {};
}

}  // namespace

Path scratch_root_dir(const Path& home) {
  return home / "Documents" / "Codex";
}

Result<Path> scratch_thread_dir(const Path& root, std::string_view thread_id, const Clock& clock) {
  // Made up to a NUL, the root would be the folder before it, and the thread's folder that root.
  if (names_no_file(root)) {
    return fail("创建临时会话目录失败：" +
                std::make_error_code(std::errc::invalid_argument).message());
  }
  TRY(create(root));
  TRY(canonical_folder(root));
  // Hashing gives 20 characters that suit a file name, whatever the id contains or however long it
  // is.
  const Path name = to_path("tessary-" + crypto::sha256_hex(thread_id).substr(0, 12));

  std::optional<Path> latest;
  std::error_code error;
  for (std::filesystem::directory_iterator days(root, error), end; !error && days != end;
       days.increment(error)) {
    const Path candidate = days->path() / name;
    std::error_code probe;
    // A missing entry, a plain file and a failed probe all just pass this day over.
    if (!std::filesystem::is_directory(candidate, probe)) continue;
    // Root and name are the same in both paths, so the day decides: 2099-01-01 beats 2000-01-01.
    if (!latest || *latest < candidate) latest = candidate;
  }
  if (latest) return canonical_folder(*latest);

  const WallTime now = clock.now();
  const Path folder = root / to_path(format_date(now + platform::utc_offset(now))) / name;
  TRY(create(folder));
  return canonical_folder(folder);
}

}  // namespace pelmora::tessary
