#include "core/platform/folders.h"

#include <fstream>

namespace pelmora::platform {
namespace {

namespace fs = std::filesystem;

/// XDG has relative values ignored.
std::optional<Path> absolute_path(const Environment& environment, std::string_view name) {
  auto path = environment.get_path(name);
  return path && path->is_absolute() ? path : std::nullopt;
}

/// The desktop translates this folder's name, and notes it as `XDG_DOCUMENTS_DIR="$HOME/文档"`.
Path documents_folder(const Path& home, const Path& user_config) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
  constexpr std::string_view kHome = "$HOME/";
  std::ifstream file(user_config / "user-dirs.dirs");
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with(kKey)) continue;
    const auto value = line.substr(kKey.size(), line.rfind('"') - kKey.size());
    if (value.starts_with(kHome)) return home / value.substr(kHome.size());
    if (value.starts_with('/')) return value;
  }
  return home / "Documents";
}

}  // namespace

std::optional<Path> home_folder(const Environment& environment) {
  return absolute_path(environment, "HOME");
}

Result<Folders> locate_folders(const Environment& environment, std::string_view identifier) {
  const auto home = TRY(or_fail(home_folder(environment), "无法定位用户主目录"));
  const auto config = absolute_path(environment, "XDG_CONFIG_HOME").value_or(home / ".config");
  const auto data = absolute_path(environment, "XDG_DATA_HOME").value_or(home / ".local/share");
  const auto cache = absolute_path(environment, "XDG_CACHE_HOME").value_or(home / ".cache");
  return Folders{
      .home = home,
      .documents = documents_folder(home, config),
      .temp = absolute_path(environment, "TMPDIR").value_or("/tmp"),
      .user_config = config,
      .user_local_data = data,
      .data = data / identifier,
      .local_data = data / identifier,
      .cache = cache / identifier,
      .logs = data / identifier / "logs",
  };
}

Result<Path> executable_path() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error);
  return path;
}

}  // namespace pelmora::platform
