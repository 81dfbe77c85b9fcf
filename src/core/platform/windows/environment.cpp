#include "core/platform/environment.h"

#include "core/platform/search_path.h"
#include "core/platform/windows/win32.h"

namespace pelmora::platform {

// This is also the order that Windows asks of a child's environment block.
bool Environment::NameOrder::operator()(std::string_view left, std::string_view right) const {
  return ::CompareStringOrdinal(native::widen(left).c_str(), -1, native::widen(right).c_str(), -1,
                                /*bIgnoreCase=*/TRUE) == CSTR_LESS_THAN;
}

Environment Environment::current() {
  Environment environment;
  wchar_t* const block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) {
    const std::string text = native::narrow(entry);
    const auto equals = text.find('=');
    // Entries such as "=C:=C:\folder" are the shell's notes of each drive's working folder.
    if (equals == 0 || equals == std::string::npos) continue;
    environment.variables_.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  ::FreeEnvironmentStringsW(block);
  return environment;
}

namespace native {

const char kSearchPathSeparator = ';';

std::vector<std::string> split_search_path(std::string_view list) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char character : list) {
    if (character == '"') {
      quoted = !quoted;
    } else if (character == kSearchPathSeparator && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += character;
    }
  }
  return entries;
}

std::optional<std::string> search_path_entry(std::string folder) {
  if (folder.empty() || folder.contains('"')) return std::nullopt;
  return folder.contains(kSearchPathSeparator) ? '"' + folder + '"' : folder;
}

std::optional<Path> runnable_file(const Path& candidate) {
  for (const std::wstring_view extension : {L"", L".exe", L".cmd", L".bat"}) {
    // npm puts a shell script without an extension beside each of its ".cmd" launchers.
    const Path file = Path(candidate) += extension;
    if (!file.has_extension()) continue;
    // Not `is_regular_file`: that cannot follow the execution aliases of Store apps.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace native
}  // namespace pelmora::platform
