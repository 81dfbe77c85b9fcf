/*
 * Finds the user's folders, the temporary folder and the program's own path by asking Windows, not
 * the environment passed in. `locate_folders` only puts paths together and creates none of them; a
 * failed query ends it with an error, except for the documents folder, which falls back to one
 * below the home folder.
 */
#include "core/platform/folders.h"

#include <winsock2.h>

#include <windows.h>

#include <shlobj.h>

#include "core/platform/windows/win32.h"

namespace pelmora::platform {
namespace {

constexpr DWORD kLongestPath = 32768;

Result<Path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* text = nullptr;
  // KF_FLAG_DONT_VERIFY yields the path even if the folder does not exist.
  const HRESULT outcome = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text);
  // Copied before the text is freed, which has to happen after a failure too.
  const Path folder = SUCCEEDED(outcome) ? text : L"";
  ::CoTaskMemFree(text);
  if (FAILED(outcome)) return native::fail_win32(outcome);
  return folder;
}

Result<Path> temp_folder() {
  std::wstring text(kLongestPath, L'\0');
  // The call returns the length without the terminating null, and 0 on failure, which leaves the
  // text empty.
  text.resize(::GetTempPathW(kLongestPath, text.data()));
  if (text.empty()) return native::fail_win32();
  return Path(text).parent_path();  // Without its trailing separator.
}

}  // namespace

std::optional<Path> home_folder(const Environment&) {
  return to_optional(known_folder(FOLDERID_Profile));
}

Result<Folders> locate_folders(const Environment& environment, std::string_view identifier) {
  const auto home = TRY(or_fail(home_folder(environment), "无法定位用户主目录"));
  const auto roaming = TRY(known_folder(FOLDERID_RoamingAppData));
  const auto local = TRY(known_folder(FOLDERID_LocalAppData));
  const auto temp = TRY(temp_folder());
  const auto name = to_path(identifier);
  return Folders{
      .home = home,
      .documents = known_folder(FOLDERID_Documents).value_or(home / "Documents"),
      .temp = temp,
      .user_config = roaming,
      .user_local_data = local,
      .data = roaming / name,
      .local_data = local / name,
      .cache = local / name / "cache",
      .logs = local / name / "logs",
  };
}

Result<Path> executable_path() {
  std::wstring text(kLongestPath, L'\0');
  text.resize(::GetModuleFileNameW(nullptr, text.data(), kLongestPath));
  if (text.empty()) return native::fail_win32();
  return Path(text);
}

}  // namespace pelmora::platform
