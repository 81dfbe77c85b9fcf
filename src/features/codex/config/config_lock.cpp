#include "features/codex/config/config_lock.h"

#include <thread>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/platform/file_lock.h"
#include "core/platform/process.h"
#include "core/store/files.h"
#include "features/codex/config/home.h"

namespace pelmora::codex {
namespace {

namespace fs = std::filesystem;

constexpr Duration kRetryInterval = 120ms;
constexpr Duration kStaleAge = 60s;
/// Time for a holder to say who it is, between creating the folder and writing its owner file.
constexpr Duration kNamingTime = 3s;
constexpr std::string_view kOwnerFile = "owner";

std::string owner_of(const Path& lock) {
  return read_file(lock / kOwnerFile).value_or("");
}

/// True only when the owner file names a process that no longer runs. A lock that names nobody, or
/// names them in words of its own, may belong to another program or to an older version of ours,
/// and is honoured until it is stale.
bool has_ended_owner(const Path& lock) {
  const std::string owner = owner_of(lock);
  const auto digits = strip_prefix(split(owner, "\n").front(), "pid=");
  const auto id = parse_integer<std::uint32_t>(trim(digits.value_or("")));
  return id && !platform::is_process_running(*id);
}

bool is_abandoned(const Path& lock) {
  std::error_code error;
  const auto taken = fs::last_write_time(lock, error);
  if (error) return false;
  const auto age = std::chrono::abs(fs::file_time_type::clock::now() - taken);
  return age > kStaleAge || (age > kNamingTime && has_ended_owner(lock));
}

Path recovery_turn(const Path& lock) {
  return Path(lock) += ".recovery";
}

/// Two waiters may both find the lock abandoned. They take turns and look again, or the slower one
/// would remove the lock that the faster one has just taken.
bool remove_if_abandoned(const Path& lock) {
  if (!is_abandoned(lock)) return false;
  const auto turn = platform::FileLock::acquire(recovery_turn(lock));
  std::error_code error;
  return turn && is_abandoned(lock) && fs::remove_all(lock, error) > 0 && !error;
}

std::unexpected<Error> cannot_create(std::string_view cause) {
  return fail(fmt::format("无法创建配置锁: {}", cause));
}

}  // namespace

Result<ConfigLock> ConfigLock::acquire(const Path& home, std::string_view who, Duration patience) {
  const Path folder = home / kLockFolder;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (std::error_code error; !fs::create_directory(folder, error);) {
    // "Exists" is also the answer when the holder lets go at this very moment.
    if (error && error != std::errc::file_exists) return cannot_create(error.message());
    if (remove_if_abandoned(folder)) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(
          Error{"另一个程序正在修改本机配置，请稍后重试。", std::make_error_code(kBusy)});
    }
    std::this_thread::sleep_for(kRetryInterval);
  }

  std::string owner = fmt::format("pid={}\nwho={}\n", platform::current_process_id(), who);
  if (const auto named = append_to_file(folder / kOwnerFile, owner); !named) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return cannot_create(named.error().message);
  }
  return ConfigLock(folder, std::move(owner));
}

void ConfigLock::remove_leftovers(const Path& home) {
  const Path lock = home / kLockFolder;
  const Path turn = recovery_turn(lock);
  std::error_code error;
  if (fs::exists(lock, error) || error || !fs::is_regular_file(turn, error)) return;
  if (const auto held = platform::FileLock::try_acquire(turn); !held || !*held) return;
  // The turn is let go first, since Windows removes no file that is open.
  if (!fs::exists(lock, error) && !error) fs::remove(turn, error);
}

ConfigLock::~ConfigLock() {
  // After a long suspension, the lock may have been found stale and be someone else's by now.
  if (folder_.empty() || owner_of(folder_) != owner_) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

}  // namespace pelmora::codex
