#include "core/platform/threads.h"

#include "core/platform/windows/win32.h"

namespace pelmora::platform {

void name_this_thread(std::string_view name) {
  // Windows 10 has this call only since version 1607.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
  const auto address =
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription");
  const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(address));
  if (set_description) set_description(::GetCurrentThread(), native::widen(name).c_str());
}

}  // namespace pelmora::platform
