/*
 * Keeps the program's autostart entry in the current user's registry. Two values under the same
 * name decide together: the one in the Run key holds the command line, and the approval value can
 * switch it off, so `is_enabled` consults both and `enable` sets the first and clears the second.
 */
#include "core/platform/autostart.h"

#include <array>

#include "core/platform/windows/win32.h"

namespace pelmora::platform {
namespace {

using native::widen;

constexpr wchar_t kRunKey[] = LR"(Software\Microsoft\Windows\CurrentVersion\Run)";
/// Where the Task Manager notes its switch for each entry: an odd first byte is "off".
constexpr wchar_t kApprovalKey[] =
    LR"(Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)";

Result<> succeeded(LSTATUS status) {
  if (status != ERROR_SUCCESS) return native::fail_win32(status);
  return {};
}

Result<> remove_value(const wchar_t* key, const std::wstring& name) {
  const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
  // A value that is already gone counts as removed, so disabling twice succeeds.
  return status == ERROR_FILE_NOT_FOUND ? Result<>() : succeeded(status);
}

bool is_switched_off(const std::wstring& name) {
  // Starts as zeros, so an entry without an approval value reads as even, that is, switched on. A
  // first byte of 3 gives 3 % 2 == 1, "off"; 2 gives "on".
  std::array<BYTE, 64> approval{};
  DWORD size = approval.size();
  ::RegGetValueW(HKEY_CURRENT_USER, kApprovalKey, name.c_str(), RRF_RT_REG_BINARY, nullptr,
                 approval.data(), &size);
  return approval[0] % 2 == 1;
}

}  // namespace

Result<bool> AutostartEntry::is_enabled() const {
  const std::wstring name = widen(identifier_);
  const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_ANY,
                                        nullptr, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return native::fail_win32(status);
  return !is_switched_off(name);
}

Result<> AutostartEntry::enable(const std::filesystem::path& program) const {
  const std::wstring name = widen(identifier_);
  // The quotes keep a program path with blanks in one piece.
  const std::wstring line = L'"' + program.native() + L"\" " + widen(kAutostartArgument);
  // In bytes, with the terminating null that REG_SZ data includes.
  const DWORD size = (line.size() + 1) * sizeof(wchar_t);
  TRY(succeeded(
      ::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), REG_SZ, line.c_str(), size)));
  return remove_value(kApprovalKey, name);
}

Result<> AutostartEntry::disable() const {
  return remove_value(kRunKey, widen(identifier_));
}

}  // namespace pelmora::platform
