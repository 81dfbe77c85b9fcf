#include "core/platform/opener.h"

#include "core/base/scope_exit.h"
#include "core/platform/windows/win32.h"

// These need the above.
#include <shellapi.h>
#include <shlobj.h>

namespace pelmora::platform {
namespace {

/// The shell's extensions expect COM on the calling thread.
template <class Action>
Result<> with_com(Action action) {
  const bool started =
      SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  ScopeExit finish([&] {
    if (started) ::CoUninitialize();
  });
  return action();
}

}  // namespace

Result<> open_url(const Environment&, const std::string& url) {
  const std::wstring address = native::widen(url);
  SHELLEXECUTEINFOW request{.cbSize = sizeof(SHELLEXECUTEINFOW),
                            .fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI,
                            .lpFile = address.c_str(),
                            .nShow = SW_SHOWNORMAL};
  return with_com([&] { return native::checked(::ShellExecuteExW(&request)); });
}

Result<> open_url_unwatched(const Environment& environment, const std::string& url) {
  // The shell answers as soon as the handler has the address.
  return open_url(environment, url);
}

Result<> reveal_in_folder(const Environment&, const std::filesystem::path& path) {
  std::error_code error;
  const auto item = std::filesystem::canonical(path, error).make_preferred();
  if (error) return fail(error);

  return with_com([&]() -> Result<> {
    PIDLIST_ABSOLUTE id = nullptr;
    HRESULT outcome = ::SHParseDisplayName(item.c_str(), nullptr, &id, 0, nullptr);
    if (SUCCEEDED(outcome)) outcome = ::SHOpenFolderAndSelectItems(id, 0, nullptr, 0);
    ::CoTaskMemFree(id);
    if (FAILED(outcome)) return native::fail_win32(outcome);
    return {};
  });
}

}  // namespace pelmora::platform
