#include "core/platform/windows/win32.h"

namespace pelmora::platform::native {

std::unexpected<Error> fail_win32(DWORD code) {
  // The standard library's own text would be in the ANSI code page.
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const LocalMemory<wchar_t> owner(text);

  std::string message = narrow({text, length});
  message.erase(message.find_last_not_of(" \r\n") + 1);
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return std::unexpected(
      Error{std::move(message), std::error_code(static_cast<int>(code), std::system_category())});
}

std::wstring widen(std::string_view utf8) {
  const auto convert = [&](wchar_t* out, int size) {
    return ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out, size);
  };
  std::wstring wide(convert(nullptr, 0), L'\0');
  convert(wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  const auto convert = [&](char* out, int size) {
    return ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out,
                                 size, nullptr, nullptr);
  };
  std::string text(convert(nullptr, 0), '\0');
  convert(text.data(), static_cast<int>(text.size()));
  return text;
}

}  // namespace pelmora::platform::native
