#pragma once

#include <winsock2.h>

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.h"

/// What every Windows service needs: owned handles, UTF-16 and the system's error texts.
namespace pelmora::platform::native {

/// Owns a kernel handle. Both of Windows' values for "none" count as none.
class Handle {
 public:
  explicit Handle(HANDLE value = nullptr)
      : value_(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
  Handle(Handle&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Handle& operator=(Handle other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Handle() {
    if (value_ != nullptr) ::CloseHandle(value_);
  }

  HANDLE get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  HANDLE value_;
};

struct FreeLocal {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
/// Memory that the system allocated for us.
template <class T = void>
using LocalMemory = std::unique_ptr<T, FreeLocal>;

/// The failure of the last system call, with its text in UTF-8.
[[nodiscard]] std::unexpected<Error> fail_win32(DWORD code = ::GetLastError());

/// The outcome of a call that returns `BOOL`.
inline Result<> checked(BOOL succeeded) {
  if (!succeeded) return fail_win32();
  return {};
}

/// Owns the handle that a call returned, or reports why there is none.
inline Result<Handle> owned(HANDLE value) {
  Handle handle(value);
  if (!handle) return fail_win32();
  return handle;
}

/// Both replace what is malformed by U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace pelmora::platform::native
