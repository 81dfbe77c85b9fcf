#include "core/platform/autostart.h"

#include <fstream>

#include "core/platform/files.h"

namespace pelmora::platform {
namespace {

namespace fs = std::filesystem;

fs::path entry_file(const fs::path& user_config, const std::string& identifier) {
  return user_config / "autostart" / (identifier + ".desktop");
}

/// One argument of an Exec line. The line is unescaped twice: as a value, then as a command.
std::string exec_argument(std::string_view text) {
  std::string argument = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': argument += R"(\\\\)"; break;
      case '\n': argument += R"(\n)"; break;
      case '%': argument += "%%"; break;
      case '"':
      case '`':
      case '$': argument += R"(\\)"; [[fallthrough]];
      default: argument += c;
    }
  }
  return argument + '"';
}

}  // namespace

Result<bool> AutostartEntry::is_enabled() const {
  std::ifstream file(entry_file(user_config_, identifier_));
  if (!file) return false;
  for (std::string line; std::getline(file, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Result<> AutostartEntry::enable(const fs::path& program) const {
  const fs::path path = entry_file(user_config_, identifier_);
  TRY(create_folders(path.parent_path()));
  TRY(disable());
  return TRY(File::create(path))
      .write("[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" +
             exec_argument(program.native()) + " " + std::string(kAutostartArgument) + "\n");
}

Result<> AutostartEntry::disable() const {
  std::error_code error;
  fs::remove(entry_file(user_config_, identifier_), error);
  if (error) return fail(error);
  return {};
}

}  // namespace pelmora::platform
